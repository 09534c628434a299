// The Cloud Files records and constants this product passes to cldapi.dll
// or receives from it, declared by hand with fixed-width members only, so
// that their layout computed on any system equals the x64 Windows one (the
// only Windows target). Names, members and member order are the platform's
// published ones; every member is present, used or not, so that sizes and
// offsets match. The static_asserts below pin the x64 layout on every build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumvale::cf {

using DWORD = std::uint32_t;
using LONG = std::int32_t;
using USHORT = std::uint16_t;
using BYTE = std::uint8_t;
using LARGE_INTEGER = std::int64_t;
using PVOID = void*;
using LPCVOID = const void*;
using LPCWSTR = const char16_t*;  // NUL-terminated UTF-16; wchar_t is 16 bits only on Windows
using HRESULT = std::int32_t;
using NTSTATUS = std::int32_t;

// A pointer is 8 bytes on x64; the layout asserts assume it.
static_assert(sizeof(void*) == 8, "the Cloud Files records are laid out for 64-bit targets only");

struct GUID {
    DWORD Data1;
    USHORT Data2;
    USHORT Data3;
    BYTE Data4[8];

    bool operator==(const GUID&) const = default;
};

struct FILE_BASIC_INFO {
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    DWORD FileAttributes;
};

struct CF_FS_METADATA {
    FILE_BASIC_INFO BasicInfo;
    LARGE_INTEGER FileSize;
};

struct CF_PLACEHOLDER_CREATE_INFO {
    LPCWSTR RelativeFileName;
    CF_FS_METADATA FsMetadata;
    LPCVOID FileIdentity;
    DWORD FileIdentityLength;
    DWORD Flags;
    HRESULT Result;
    LARGE_INTEGER CreateUsn;
};

struct CF_HYDRATION_POLICY {
    USHORT Primary;
    USHORT Modifier;
};

struct CF_POPULATION_POLICY {
    USHORT Primary;
    USHORT Modifier;
};

struct CF_SYNC_POLICIES {
    DWORD StructSize;
    CF_HYDRATION_POLICY Hydration;
    CF_POPULATION_POLICY Population;
    DWORD InSync;
    DWORD HardLink;
    DWORD PlaceholderManagement;
};

struct CF_SYNC_REGISTRATION {
    DWORD StructSize;
    LPCWSTR ProviderName;
    LPCWSTR ProviderVersion;
    LPCVOID SyncRootIdentity;
    DWORD SyncRootIdentityLength;
    LPCVOID FileIdentity;
    DWORD FileIdentityLength;
    GUID ProviderId;
};

struct CF_OPERATION_INFO {
    DWORD StructSize;
    DWORD Type;
    LARGE_INTEGER ConnectionKey;
    LARGE_INTEGER TransferKey;
    LPCVOID CorrelationVector;
    LPCVOID SyncStatus;
    LARGE_INTEGER RequestKey;
};

// CF_OPERATION_PARAMETERS in its transfer-data form only: the union of the
// published record starts at the next multiple of 8 after ParamSize.
struct CF_OPERATION_PARAMETERS_TransferData {
    DWORD ParamSize;
    struct {
        DWORD Flags;
        NTSTATUS CompletionStatus;
        LPCVOID Buffer;
        LARGE_INTEGER Offset;
        LARGE_INTEGER Length;
    } TransferData;
};

struct CF_CALLBACK_INFO {
    DWORD StructSize;
    LARGE_INTEGER ConnectionKey;
    PVOID CallbackContext;
    LPCWSTR VolumeGuidName;
    LPCWSTR VolumeDosName;
    DWORD VolumeSerialNumber;
    LARGE_INTEGER SyncRootFileId;
    LPCVOID SyncRootIdentity;
    DWORD SyncRootIdentityLength;
    LARGE_INTEGER FileId;
    LARGE_INTEGER FileSize;
    LPCVOID FileIdentity;
    DWORD FileIdentityLength;
    LPCWSTR NormalizedPath;
    LARGE_INTEGER TransferKey;
    BYTE PriorityHint;
    LPCVOID CorrelationVector;
    LPCVOID ProcessInfo;
    LARGE_INTEGER RequestKey;
};

struct CF_FETCH_DATA {
    DWORD Flags;
    LARGE_INTEGER RequiredFileOffset;
    LARGE_INTEGER RequiredLength;
    LARGE_INTEGER OptionalFileOffset;
    LARGE_INTEGER OptionalLength;
    LARGE_INTEGER LastDehydrationTime;
    DWORD LastDehydrationReason;
};

// CF_CALLBACK_PARAMETERS in its fetch-data form only.
struct CF_CALLBACK_PARAMETERS_FetchData {
    DWORD ParamSize;
    CF_FETCH_DATA FetchData;
};
using CF_CALLBACK_PARAMETERS = CF_CALLBACK_PARAMETERS_FetchData;

// x64 has one calling convention, so no attribute is needed here.
using CF_CALLBACK = void (*)(const CF_CALLBACK_INFO* info, const CF_CALLBACK_PARAMETERS* params);

struct CF_CALLBACK_REGISTRATION {
    DWORD Type;
    CF_CALLBACK Callback;
};

// Register flags.
inline constexpr DWORD CF_REGISTER_FLAG_NONE = 0x0;
inline constexpr DWORD CF_REGISTER_FLAG_UPDATE = 0x1;
inline constexpr DWORD CF_REGISTER_FLAG_DISABLE_ON_DEMAND_POPULATION_ON_ROOT = 0x2;
// Connect flags.
inline constexpr DWORD CF_CONNECT_FLAG_NONE = 0x0;
inline constexpr DWORD CF_CONNECT_FLAG_REQUIRE_PROCESS_INFO = 0x2;
inline constexpr DWORD CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH = 0x4;
// Hydration policies (primary).
inline constexpr USHORT CF_HYDRATION_POLICY_PARTIAL = 0;
inline constexpr USHORT CF_HYDRATION_POLICY_PROGRESSIVE = 1;
inline constexpr USHORT CF_HYDRATION_POLICY_FULL = 2;
inline constexpr USHORT CF_HYDRATION_POLICY_ALWAYS_FULL = 3;
// Population policies (primary).
inline constexpr USHORT CF_POPULATION_POLICY_PARTIAL = 0;
inline constexpr USHORT CF_POPULATION_POLICY_FULL = 2;
inline constexpr USHORT CF_POPULATION_POLICY_ALWAYS_FULL = 3;
// In-sync, hard-link and placeholder-management policies.
inline constexpr DWORD CF_INSYNC_POLICY_NONE = 0x0;
inline constexpr DWORD CF_INSYNC_POLICY_TRACK_ALL = 0x00ffffff;
inline constexpr DWORD CF_HARDLINK_POLICY_NONE = 0x0;
inline constexpr DWORD CF_PLACEHOLDER_MANAGEMENT_POLICY_DEFAULT = 0x0;
// Placeholder create flags.
inline constexpr DWORD CF_PLACEHOLDER_CREATE_FLAG_NONE = 0x0;
inline constexpr DWORD CF_PLACEHOLDER_CREATE_FLAG_DISABLE_ON_DEMAND_POPULATION = 0x1;
inline constexpr DWORD CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC = 0x2;
// Callback types.
inline constexpr DWORD CF_CALLBACK_TYPE_FETCH_DATA = 0;
inline constexpr DWORD CF_CALLBACK_TYPE_CANCEL_FETCH_DATA = 1;
inline constexpr DWORD CF_CALLBACK_TYPE_NONE = 0xffffffff;
// Operation types and transfer flags.
inline constexpr DWORD CF_OPERATION_TYPE_TRANSFER_DATA = 0;
inline constexpr DWORD CF_OPERATION_TYPE_RETRIEVE_DATA = 1;
inline constexpr DWORD CF_OPERATION_TYPE_ACK_DATA = 2;
inline constexpr DWORD CF_OPERATION_TRANSFER_DATA_FLAG_NONE = 0x0;
// File attributes.
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
// Completion statuses: success, and the generic failure a fetch that
// cannot be served completes with.
inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001u);

// The x64 layout, checked wherever this header is compiled.
static_assert(sizeof(GUID) == 16 && alignof(GUID) == 4);
static_assert(offsetof(GUID, Data2) == 4 && offsetof(GUID, Data3) == 6 && offsetof(GUID, Data4) == 8);
static_assert(sizeof(FILE_BASIC_INFO) == 40 && offsetof(FILE_BASIC_INFO, FileAttributes) == 32);
static_assert(sizeof(CF_FS_METADATA) == 48 && offsetof(CF_FS_METADATA, FileSize) == 40);
static_assert(sizeof(CF_PLACEHOLDER_CREATE_INFO) == 88);
static_assert(offsetof(CF_PLACEHOLDER_CREATE_INFO, FsMetadata) == 8);
static_assert(offsetof(CF_PLACEHOLDER_CREATE_INFO, FileIdentity) == 56);
static_assert(offsetof(CF_PLACEHOLDER_CREATE_INFO, FileIdentityLength) == 64);
static_assert(offsetof(CF_PLACEHOLDER_CREATE_INFO, Flags) == 68);
static_assert(offsetof(CF_PLACEHOLDER_CREATE_INFO, Result) == 72);
static_assert(offsetof(CF_PLACEHOLDER_CREATE_INFO, CreateUsn) == 80);
static_assert(sizeof(CF_SYNC_POLICIES) == 24);
static_assert(offsetof(CF_SYNC_POLICIES, Hydration) == 4 && offsetof(CF_SYNC_POLICIES, Population) == 8);
static_assert(offsetof(CF_SYNC_POLICIES, InSync) == 12 && offsetof(CF_SYNC_POLICIES, HardLink) == 16);
static_assert(offsetof(CF_SYNC_POLICIES, PlaceholderManagement) == 20);
static_assert(sizeof(CF_SYNC_REGISTRATION) == 72);
static_assert(offsetof(CF_SYNC_REGISTRATION, ProviderName) == 8);
static_assert(offsetof(CF_SYNC_REGISTRATION, ProviderVersion) == 16);
static_assert(offsetof(CF_SYNC_REGISTRATION, SyncRootIdentity) == 24);
static_assert(offsetof(CF_SYNC_REGISTRATION, SyncRootIdentityLength) == 32);
static_assert(offsetof(CF_SYNC_REGISTRATION, FileIdentity) == 40);
static_assert(offsetof(CF_SYNC_REGISTRATION, FileIdentityLength) == 48);
static_assert(offsetof(CF_SYNC_REGISTRATION, ProviderId) == 52);
static_assert(sizeof(CF_OPERATION_INFO) == 48);
static_assert(offsetof(CF_OPERATION_INFO, ConnectionKey) == 8 && offsetof(CF_OPERATION_INFO, TransferKey) == 16);
static_assert(offsetof(CF_OPERATION_INFO, CorrelationVector) == 24 && offsetof(CF_OPERATION_INFO, SyncStatus) == 32);
static_assert(offsetof(CF_OPERATION_INFO, RequestKey) == 40);
static_assert(sizeof(CF_OPERATION_PARAMETERS_TransferData) == 40);
static_assert(offsetof(CF_OPERATION_PARAMETERS_TransferData, TransferData) == 8);
static_assert(offsetof(CF_OPERATION_PARAMETERS_TransferData, TransferData.CompletionStatus) == 12);
static_assert(offsetof(CF_OPERATION_PARAMETERS_TransferData, TransferData.Buffer) == 16);
static_assert(offsetof(CF_OPERATION_PARAMETERS_TransferData, TransferData.Offset) == 24);
static_assert(offsetof(CF_OPERATION_PARAMETERS_TransferData, TransferData.Length) == 32);
static_assert(sizeof(CF_CALLBACK_INFO) == 152);
static_assert(offsetof(CF_CALLBACK_INFO, ConnectionKey) == 8 && offsetof(CF_CALLBACK_INFO, CallbackContext) == 16);
static_assert(offsetof(CF_CALLBACK_INFO, FileIdentity) == 88);
static_assert(offsetof(CF_CALLBACK_INFO, FileIdentityLength) == 96);
static_assert(offsetof(CF_CALLBACK_INFO, NormalizedPath) == 104);
static_assert(offsetof(CF_CALLBACK_INFO, TransferKey) == 112);
static_assert(offsetof(CF_CALLBACK_INFO, RequestKey) == 144);
static_assert(sizeof(CF_FETCH_DATA) == 56 && offsetof(CF_FETCH_DATA, RequiredFileOffset) == 8);
static_assert(offsetof(CF_FETCH_DATA, RequiredLength) == 16);
static_assert(offsetof(CF_FETCH_DATA, LastDehydrationReason) == 48);
static_assert(sizeof(CF_CALLBACK_PARAMETERS_FetchData) == 64);
static_assert(offsetof(CF_CALLBACK_PARAMETERS_FetchData, FetchData) == 8);
static_assert(sizeof(CF_CALLBACK_REGISTRATION) == 16 && offsetof(CF_CALLBACK_REGISTRATION, Callback) == 8);

}  // namespace lumvale::cf

/*
 * Checks the records and constants declared in cf_records.h against fixed numbers, without calling
 * the platform. Each of the three tests fills a local table in which the compiler works out one
 * number and the row states the other, and a loop then compares the two. The tables complement
 * each other: sizes catch a record that grew or shrank, offsets catch members that moved inside a
 * record of unchanged size, and the last table catches wrong constants, which no layout check can
 * see. The rows share no state, so they can be added or reordered freely.
 */
#include "winfod/cf_records.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace lumvale::cf {
namespace {

// The x64 layout the platform's records have; a wrong member type or order
// shows here as the record and member that moved.
TEST(CfRecords, SizesMatchTheX64Layout) {
    // Sizes include padding, so they can exceed the sum of the members. FILE_BASIC_INFO has four
    // 8-byte times and then 4 bytes of attributes, which end at 36; the 8-byte alignment of the
    // times rounds that up to 40. CF_FS_METADATA adds an 8-byte FileSize to those 40 and gives 48.
    // Pointers count as 8 bytes, so a 32-bit build fails here: CF_CALLBACK_REGISTRATION would
    // shrink from 16 to 8.
    struct Case {
        const char* record;
        std::size_t size;
        // Kept as a literal on purpose: a value derived from the header would move together with
        // the mistake it has to reveal.
        std::size_t expected;
    } cases[] = {
        {"GUID", sizeof(GUID), 16},
        {"FILE_BASIC_INFO", sizeof(FILE_BASIC_INFO), 40},
        {"CF_FS_METADATA", sizeof(CF_FS_METADATA), 48},
        {"CF_PLACEHOLDER_CREATE_INFO", sizeof(CF_PLACEHOLDER_CREATE_INFO), 88},
        {"CF_HYDRATION_POLICY", sizeof(CF_HYDRATION_POLICY), 4},
        {"CF_POPULATION_POLICY", sizeof(CF_POPULATION_POLICY), 4},
        {"CF_SYNC_POLICIES", sizeof(CF_SYNC_POLICIES), 24},
        {"CF_SYNC_REGISTRATION", sizeof(CF_SYNC_REGISTRATION), 72},
        {"CF_OPERATION_INFO", sizeof(CF_OPERATION_INFO), 48},
        {"CF_OPERATION_PARAMETERS_TransferData", sizeof(CF_OPERATION_PARAMETERS_TransferData), 40},
        {"CF_CALLBACK_INFO", sizeof(CF_CALLBACK_INFO), 152},
        {"CF_FETCH_DATA", sizeof(CF_FETCH_DATA), 56},
        {"CF_CALLBACK_PARAMETERS_FetchData", sizeof(CF_CALLBACK_PARAMETERS_FetchData), 64},
        {"CF_CALLBACK_REGISTRATION", sizeof(CF_CALLBACK_REGISTRATION), 16},
    };
    // EXPECT_EQ carries on after a mismatch, so one run reports every record that is off. A wrong
    // inner record also shows in those that contain it: if FILE_BASIC_INFO grew to 48,
    // CF_FS_METADATA would become 56 and CF_PLACEHOLDER_CREATE_INFO 96. Look at the innermost
    // failing record first.
    for (const auto& c : cases) EXPECT_EQ(c.size, c.expected) << c.record;
}

// Finds moves that leave the size alone. Swapping Hydration and Population in CF_SYNC_POLICIES,
// both 4 bytes long, still gives 24 in total, but their offsets 4 and 8 would trade places. Only
// the members listed are compared, so a newly declared member needs its own row.
TEST(CfRecords, MemberOffsetsMatchTheX64Layout) {
    // Gaps between neighbouring offsets are often padding. In CF_CALLBACK_INFO the 4-byte
    // FileIdentityLength at 96 is followed by a pointer that must start on a multiple of 8, hence
    // NormalizedPath at 104 and not 100. A GUID needs only 4-byte alignment, which is why
    // ProviderId may start at 52; it ends at 68, and padding brings CF_SYNC_REGISTRATION to 72.
    struct Case {
        const char* member;
        // Counted from the start of the outermost record, also for the nested TransferData and
        // FetchData members. TransferData.Flags is therefore 8 and not 0, because the nested
        // struct itself begins at 8.
        std::size_t offset;
        std::size_t expected;
    } cases[] = {
        {"GUID.Data2", offsetof(GUID, Data2), 4},
        {"GUID.Data3", offsetof(GUID, Data3), 6},
        {"GUID.Data4", offsetof(GUID, Data4), 8},
        {"FILE_BASIC_INFO.LastAccessTime", offsetof(FILE_BASIC_INFO, LastAccessTime), 8},
        {"FILE_BASIC_INFO.LastWriteTime", offsetof(FILE_BASIC_INFO, LastWriteTime), 16},
        {"FILE_BASIC_INFO.ChangeTime", offsetof(FILE_BASIC_INFO, ChangeTime), 24},
        {"FILE_BASIC_INFO.FileAttributes", offsetof(FILE_BASIC_INFO, FileAttributes), 32},
        {"CF_FS_METADATA.FileSize", offsetof(CF_FS_METADATA, FileSize), 40},
        {"CF_PLACEHOLDER_CREATE_INFO.RelativeFileName", offsetof(CF_PLACEHOLDER_CREATE_INFO, RelativeFileName), 0},
        {"CF_PLACEHOLDER_CREATE_INFO.FsMetadata", offsetof(CF_PLACEHOLDER_CREATE_INFO, FsMetadata), 8},
        {"CF_PLACEHOLDER_CREATE_INFO.FileIdentity", offsetof(CF_PLACEHOLDER_CREATE_INFO, FileIdentity), 56},
        {"CF_PLACEHOLDER_CREATE_INFO.FileIdentityLength", offsetof(CF_PLACEHOLDER_CREATE_INFO, FileIdentityLength),
         64},
        {"CF_PLACEHOLDER_CREATE_INFO.Flags", offsetof(CF_PLACEHOLDER_CREATE_INFO, Flags), 68},
        {"CF_PLACEHOLDER_CREATE_INFO.Result", offsetof(CF_PLACEHOLDER_CREATE_INFO, Result), 72},
        {"CF_PLACEHOLDER_CREATE_INFO.CreateUsn", offsetof(CF_PLACEHOLDER_CREATE_INFO, CreateUsn), 80},
        {"CF_SYNC_POLICIES.Hydration", offsetof(CF_SYNC_POLICIES, Hydration), 4},
        {"CF_SYNC_POLICIES.Population", offsetof(CF_SYNC_POLICIES, Population), 8},
        {"CF_SYNC_POLICIES.InSync", offsetof(CF_SYNC_POLICIES, InSync), 12},
        {"CF_SYNC_POLICIES.HardLink", offsetof(CF_SYNC_POLICIES, HardLink), 16},
        {"CF_SYNC_POLICIES.PlaceholderManagement", offsetof(CF_SYNC_POLICIES, PlaceholderManagement), 20},
        {"CF_SYNC_REGISTRATION.ProviderName", offsetof(CF_SYNC_REGISTRATION, ProviderName), 8},
        {"CF_SYNC_REGISTRATION.ProviderVersion", offsetof(CF_SYNC_REGISTRATION, ProviderVersion), 16},
        {"CF_SYNC_REGISTRATION.SyncRootIdentity", offsetof(CF_SYNC_REGISTRATION, SyncRootIdentity), 24},
        {"CF_SYNC_REGISTRATION.SyncRootIdentityLength", offsetof(CF_SYNC_REGISTRATION, SyncRootIdentityLength), 32},
        {"CF_SYNC_REGISTRATION.FileIdentity", offsetof(CF_SYNC_REGISTRATION, FileIdentity), 40},
        {"CF_SYNC_REGISTRATION.FileIdentityLength", offsetof(CF_SYNC_REGISTRATION, FileIdentityLength), 48},
        {"CF_SYNC_REGISTRATION.ProviderId", offsetof(CF_SYNC_REGISTRATION, ProviderId), 52},
        {"CF_OPERATION_INFO.Type", offsetof(CF_OPERATION_INFO, Type), 4},
        {"CF_OPERATION_INFO.ConnectionKey", offsetof(CF_OPERATION_INFO, ConnectionKey), 8},
        {"CF_OPERATION_INFO.TransferKey", offsetof(CF_OPERATION_INFO, TransferKey), 16},
        {"CF_OPERATION_INFO.CorrelationVector", offsetof(CF_OPERATION_INFO, CorrelationVector), 24},
        {"CF_OPERATION_INFO.SyncStatus", offsetof(CF_OPERATION_INFO, SyncStatus), 32},
        {"CF_OPERATION_INFO.RequestKey", offsetof(CF_OPERATION_INFO, RequestKey), 40},
        {"TransferData.Flags", offsetof(CF_OPERATION_PARAMETERS_TransferData, TransferData.Flags), 8},
        {"TransferData.CompletionStatus", offsetof(CF_OPERATION_PARAMETERS_TransferData, TransferData.CompletionStatus),
         12},
        {"TransferData.Buffer", offsetof(CF_OPERATION_PARAMETERS_TransferData, TransferData.Buffer), 16},
        {"TransferData.Offset", offsetof(CF_OPERATION_PARAMETERS_TransferData, TransferData.Offset), 24},
        {"TransferData.Length", offsetof(CF_OPERATION_PARAMETERS_TransferData, TransferData.Length), 32},
        {"CF_CALLBACK_INFO.ConnectionKey", offsetof(CF_CALLBACK_INFO, ConnectionKey), 8},
        {"CF_CALLBACK_INFO.CallbackContext", offsetof(CF_CALLBACK_INFO, CallbackContext), 16},
        {"CF_CALLBACK_INFO.VolumeSerialNumber", offsetof(CF_CALLBACK_INFO, VolumeSerialNumber), 40},
        {"CF_CALLBACK_INFO.SyncRootFileId", offsetof(CF_CALLBACK_INFO, SyncRootFileId), 48},
        {"CF_CALLBACK_INFO.FileId", offsetof(CF_CALLBACK_INFO, FileId), 72},
        {"CF_CALLBACK_INFO.FileSize", offsetof(CF_CALLBACK_INFO, FileSize), 80},
        {"CF_CALLBACK_INFO.FileIdentity", offsetof(CF_CALLBACK_INFO, FileIdentity), 88},
        {"CF_CALLBACK_INFO.FileIdentityLength", offsetof(CF_CALLBACK_INFO, FileIdentityLength), 96},
        {"CF_CALLBACK_INFO.NormalizedPath", offsetof(CF_CALLBACK_INFO, NormalizedPath), 104},
        {"CF_CALLBACK_INFO.TransferKey", offsetof(CF_CALLBACK_INFO, TransferKey), 112},
        {"CF_CALLBACK_INFO.PriorityHint", offsetof(CF_CALLBACK_INFO, PriorityHint), 120},
        {"CF_CALLBACK_INFO.CorrelationVector", offsetof(CF_CALLBACK_INFO, CorrelationVector), 128},
        {"CF_CALLBACK_INFO.ProcessInfo", offsetof(CF_CALLBACK_INFO, ProcessInfo), 136},
        {"CF_CALLBACK_INFO.RequestKey", offsetof(CF_CALLBACK_INFO, RequestKey), 144},
        {"FetchData", offsetof(CF_CALLBACK_PARAMETERS_FetchData, FetchData), 8},
        {"FetchData.RequiredFileOffset", offsetof(CF_CALLBACK_PARAMETERS_FetchData, FetchData.RequiredFileOffset), 16},
        {"FetchData.RequiredLength", offsetof(CF_CALLBACK_PARAMETERS_FetchData, FetchData.RequiredLength), 24},
        {"FetchData.OptionalFileOffset", offsetof(CF_CALLBACK_PARAMETERS_FetchData, FetchData.OptionalFileOffset), 32},
        {"FetchData.OptionalLength", offsetof(CF_CALLBACK_PARAMETERS_FetchData, FetchData.OptionalLength), 40},
        {"FetchData.LastDehydrationTime", offsetof(CF_CALLBACK_PARAMETERS_FetchData, FetchData.LastDehydrationTime),
         48},
        {"FetchData.LastDehydrationReason",
         offsetof(CF_CALLBACK_PARAMETERS_FetchData, FetchData.LastDehydrationReason), 56},
        {"CF_CALLBACK_REGISTRATION.Callback", offsetof(CF_CALLBACK_REGISTRATION, Callback), 8},
    };
    // Within a record the rows run in ascending offset, and one member of the wrong width can
    // shift all that follow it. The first failing row of a record is thus the place to start
    // looking.
    for (const auto& c : cases) EXPECT_EQ(c.offset, c.expected) << c.member;
}

// These numbers reach the platform as plain integers, so a wrong one would still compile and
// simply ask for something else.
TEST(CfRecords, ConstantsCarryThePublishedValues) {
    // Flags are single bits meant to be combined, as in 2 | 4 = 6 for the two connect
    // requirements, while the policies are plain choices. The population policies go 0, 2, 3, so
    // automatic enumerator numbering would get them wrong. CF_CALLBACK_TYPE_NONE ends a callback
    // table and cannot be 0, since 0 is already CF_CALLBACK_TYPE_FETCH_DATA.
    struct Case {
        const char* name;
        // One unsigned 32-bit type holds every kind of constant. The status codes need their casts
        // because the platform's NTSTATUS is signed: 0xC0000001 is then -1073741823, which braces
        // refuse to narrow to an unsigned type, and the cast wraps it back to the same bits.
        std::uint32_t value;
        std::uint32_t expected;
    } cases[] = {
        {"CF_REGISTER_FLAG_NONE", CF_REGISTER_FLAG_NONE, 0},
        {"CF_REGISTER_FLAG_UPDATE", CF_REGISTER_FLAG_UPDATE, 1},
        {"CF_REGISTER_FLAG_DISABLE_ON_DEMAND_POPULATION_ON_ROOT", CF_REGISTER_FLAG_DISABLE_ON_DEMAND_POPULATION_ON_ROOT, 2},
        {"CF_CONNECT_FLAG_NONE", CF_CONNECT_FLAG_NONE, 0},
        {"CF_CONNECT_FLAG_REQUIRE_PROCESS_INFO", CF_CONNECT_FLAG_REQUIRE_PROCESS_INFO, 2},
        {"CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH", CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH, 4},
        {"CF_HYDRATION_POLICY_PARTIAL", CF_HYDRATION_POLICY_PARTIAL, 0},
        {"CF_HYDRATION_POLICY_PROGRESSIVE", CF_HYDRATION_POLICY_PROGRESSIVE, 1},
        {"CF_HYDRATION_POLICY_FULL", CF_HYDRATION_POLICY_FULL, 2},
        {"CF_HYDRATION_POLICY_ALWAYS_FULL", CF_HYDRATION_POLICY_ALWAYS_FULL, 3},
        {"CF_POPULATION_POLICY_PARTIAL", CF_POPULATION_POLICY_PARTIAL, 0},
        {"CF_POPULATION_POLICY_FULL", CF_POPULATION_POLICY_FULL, 2},
        {"CF_POPULATION_POLICY_ALWAYS_FULL", CF_POPULATION_POLICY_ALWAYS_FULL, 3},
        {"CF_INSYNC_POLICY_NONE", CF_INSYNC_POLICY_NONE, 0},
        {"CF_INSYNC_POLICY_TRACK_ALL", CF_INSYNC_POLICY_TRACK_ALL, 0x00ffffff},
        {"CF_HARDLINK_POLICY_NONE", CF_HARDLINK_POLICY_NONE, 0},
        {"CF_PLACEHOLDER_MANAGEMENT_POLICY_DEFAULT", CF_PLACEHOLDER_MANAGEMENT_POLICY_DEFAULT, 0},
        {"CF_PLACEHOLDER_CREATE_FLAG_NONE", CF_PLACEHOLDER_CREATE_FLAG_NONE, 0},
        {"CF_PLACEHOLDER_CREATE_FLAG_DISABLE_ON_DEMAND_POPULATION",
         CF_PLACEHOLDER_CREATE_FLAG_DISABLE_ON_DEMAND_POPULATION, 1},
        {"CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC", CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC, 2},
        {"CF_CALLBACK_TYPE_FETCH_DATA", CF_CALLBACK_TYPE_FETCH_DATA, 0},
        {"CF_CALLBACK_TYPE_CANCEL_FETCH_DATA", CF_CALLBACK_TYPE_CANCEL_FETCH_DATA, 1},
        {"CF_CALLBACK_TYPE_NONE", CF_CALLBACK_TYPE_NONE, 0xffffffffu},
        {"CF_OPERATION_TYPE_TRANSFER_DATA", CF_OPERATION_TYPE_TRANSFER_DATA, 0},
        {"CF_OPERATION_TYPE_RETRIEVE_DATA", CF_OPERATION_TYPE_RETRIEVE_DATA, 1},
        {"CF_OPERATION_TYPE_ACK_DATA", CF_OPERATION_TYPE_ACK_DATA, 2},
        {"CF_OPERATION_TRANSFER_DATA_FLAG_NONE", CF_OPERATION_TRANSFER_DATA_FLAG_NONE, 0},
        {"FILE_ATTRIBUTE_DIRECTORY", FILE_ATTRIBUTE_DIRECTORY, 0x10},
        {"FILE_ATTRIBUTE_NORMAL", FILE_ATTRIBUTE_NORMAL, 0x80},
        {"STATUS_SUCCESS", static_cast<std::uint32_t>(STATUS_SUCCESS), 0},
        {"STATUS_UNSUCCESSFUL", static_cast<std::uint32_t>(STATUS_UNSUCCESSFUL), 0xC0000001u},
    };
    // A mismatch is printed in decimal, so 0xC0000001 appears as 3221225473.
    for (const auto& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
}

}  // namespace
}  // namespace lumvale::cf

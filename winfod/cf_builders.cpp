/*
 * Fills the records passed to the Cloud Files platform, starting each from zeroed members. Records
 * hold raw pointers, so names and identity bytes are first copied into shared buffers on the
 * caller's keep-alive list and the pointers are taken from those copies. A transfer's data buffer
 * is different: only its address is stored, so the caller has to keep it alive.
 */
#include "winfod/cf_builders.h"

#include <cstring>

#include "winfod/utf16.h"

namespace lumvale::cf {

namespace {

// The string object sits behind a shared_ptr, so when the list grows only the pointers move and
// the returned address stays valid. c_str() supplies the NUL that ends an LPCWSTR.
LPCWSTR keep_utf16(const std::string& text, KeepAlive& keepalive) {
    auto wide = std::make_shared<const std::u16string>(winfod::to_utf16(text));
    keepalive.push_back(wide);
    return wide->c_str();
}

}  // namespace

CF_SYNC_POLICIES make_sync_policies(USHORT hydration, USHORT population) {
    CF_SYNC_POLICIES p{};
    p.StructSize = sizeof(CF_SYNC_POLICIES);
    p.Hydration = {hydration, 0};
    p.Population = {population, 0};
    p.InSync = CF_INSYNC_POLICY_NONE;
    p.HardLink = CF_HARDLINK_POLICY_NONE;
    p.PlaceholderManagement = CF_PLACEHOLDER_MANAGEMENT_POLICY_DEFAULT;
    return p;
}

CF_SYNC_REGISTRATION make_sync_registration(const std::string& provider_name, const std::string& provider_version,
                                            const GUID& provider_id, KeepAlive& keepalive) {
    CF_SYNC_REGISTRATION r{};
    r.StructSize = sizeof(CF_SYNC_REGISTRATION);
    r.ProviderName = keep_utf16(provider_name, keepalive);
    r.ProviderVersion = keep_utf16(provider_version, keepalive);
    r.SyncRootIdentity = nullptr;
    r.SyncRootIdentityLength = 0;
    r.FileIdentity = nullptr;
    r.FileIdentityLength = 0;
    r.ProviderId = provider_id;
    return r;
}

CF_PLACEHOLDER_CREATE_INFO build_placeholder_create_info(const winfod::PlaceholderEntry& entry, KeepAlive& keepalive) {
    CF_PLACEHOLDER_CREATE_INFO info{};
    info.RelativeFileName = keep_utf16(entry.name, keepalive);
    // Folders are given size 0 whatever the entry says, so 4096 on a folder is dropped.
    info.FsMetadata.FileSize = entry.is_dir ? 0 : entry.size;
    info.FsMetadata.BasicInfo.FileAttributes = entry.is_dir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    // The identity is copied so that the record can outlive the entry. It is passed as bytes with
    // an explicit length, not as NUL-terminated text.
    auto identity = std::make_shared<const std::string>(entry.identity);
    keepalive.push_back(identity);
    info.FileIdentity = identity->data();
    info.FileIdentityLength = static_cast<DWORD>(identity->size());
    info.Flags = CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
    // Result and CreateUsn are outputs, which the platform fills in when it creates the
    // placeholder.
    info.Result = 0;
    info.CreateUsn = 0;
    return info;
}

std::vector<CF_PLACEHOLDER_CREATE_INFO> build_placeholder_array(const std::vector<winfod::PlaceholderEntry>& entries,
                                                                KeepAlive& keepalive) {
    std::vector<CF_PLACEHOLDER_CREATE_INFO> array;
    array.reserve(entries.size());
    // Records can be copied into the array freely, because their pointers lead to the keep-alive
    // buffers and not into the array or the entries.
    for (const auto& entry : entries) array.push_back(build_placeholder_create_info(entry, keepalive));
    return array;
}

// ParamSize comes to 8 + 32 = 40: TransferData starts at offset 8 and holds two 4-byte and three
// 8-byte members.
CF_OPERATION_PARAMETERS_TransferData build_transfer_params(const void* buffer, std::int64_t offset,
                                                           std::int64_t length, NTSTATUS status) {
    CF_OPERATION_PARAMETERS_TransferData p{};
    // The size up to the end of the transfer-data member, as the platform's
    // own size macro gives it for this member.
    p.ParamSize = static_cast<DWORD>(offsetof(CF_OPERATION_PARAMETERS_TransferData, TransferData) +
                                     sizeof(p.TransferData));
    p.TransferData.Flags = CF_OPERATION_TRANSFER_DATA_FLAG_NONE;
    p.TransferData.CompletionStatus = status;
    p.TransferData.Buffer = buffer;
    p.TransferData.Offset = offset;
    p.TransferData.Length = length;
    return p;
}

// The platform hands both keys to a callback in CF_CALLBACK_INFO; they tie the operation to the
// connection and the transfer it answers.
CF_OPERATION_INFO build_operation_info(std::int64_t connection_key, std::int64_t transfer_key, DWORD op_type) {
    CF_OPERATION_INFO info{};
    info.StructSize = sizeof(CF_OPERATION_INFO);
    info.Type = op_type;
    info.ConnectionKey = connection_key;
    info.TransferKey = transfer_key;
    info.CorrelationVector = nullptr;
    info.SyncStatus = nullptr;
    info.RequestKey = 0;
    return info;
}

}  // namespace lumvale::cf

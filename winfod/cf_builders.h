// Builders that fill the Cloud Files records. They hold nothing: every
// string or byte buffer a record points to is appended to a keep-alive list
// the caller owns, which must outlive the call that hands the records to
// the platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "winfod/cf_records.h"
#include "winfod/placeholder_entry.h"

namespace lumvale::cf {

using KeepAlive = std::vector<std::shared_ptr<const void>>;

CF_SYNC_POLICIES make_sync_policies(USHORT hydration = CF_HYDRATION_POLICY_FULL,
                                    USHORT population = CF_POPULATION_POLICY_FULL);

// The provider name and version as UTF-16 go onto `keepalive`.
CF_SYNC_REGISTRATION make_sync_registration(const std::string& provider_name, const std::string& provider_version,
                                            const GUID& provider_id, KeepAlive& keepalive);

// One placeholder: its UTF-16 name and a copy of its identity blob go onto
// `keepalive`.
CF_PLACEHOLDER_CREATE_INFO build_placeholder_create_info(const winfod::PlaceholderEntry& entry, KeepAlive& keepalive);

// One record per entry, in order (contiguous, as CfCreatePlaceholders wants them).
std::vector<CF_PLACEHOLDER_CREATE_INFO> build_placeholder_array(const std::vector<winfod::PlaceholderEntry>& entries,
                                                                KeepAlive& keepalive);

CF_OPERATION_PARAMETERS_TransferData build_transfer_params(const void* buffer, std::int64_t offset,
                                                           std::int64_t length, NTSTATUS status = STATUS_SUCCESS);

CF_OPERATION_INFO build_operation_info(std::int64_t connection_key, std::int64_t transfer_key,
                                       DWORD op_type = CF_OPERATION_TYPE_TRANSFER_DATA);

}  // namespace lumvale::cf

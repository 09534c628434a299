/*
 * Registers a folder as a sync root, connects a fetch-data callback to it, fills folders with
 * placeholders and ends the connection. connect() gives the platform the session's own address,
 * and the static handler turns it back into the object. A fetch decodes the file identity to a
 * provider path, streams the range through stream_fetch and passes each chunk to the platform;
 * whatever was not accepted is then answered with a failure.
 */
#include "winfod/sync_root_session.h"

#include <fmt/printf.h>

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "base/errors.h"
#include "fod/error_repr.h"
#include "winfod/cf_guid.h"
#include "winfod/file_identity.h"
#include "winfod/sync_root_paths.h"
#include "winfod/utf16.h"

namespace lumvale::winfod {

namespace {

void write_to_stderr(const std::string& line) {
    // Nothing to do when standard error is gone: the request ends either way.
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

void check_hresult(const char* call, cf::HRESULT result) {
    // HRESULT is signed, and the cast yields the unsigned bit pattern in which such codes are
    // usually written, for example 0x80070005.
    if (result != 0) throw IoError(fmt::sprintf("%s failed: HRESULT 0x%08X", call, static_cast<std::uint32_t>(result)));
}

// An empty sink is replaced here because calling an empty std::function throws; fetch_data would
// swallow that exception and the message would be lost.
SyncRootSession::SyncRootSession(std::string sync_root, ListingFn entries_for, ReadRangeFn read_range,
                                 CldApiEntryPoints api, ProviderIdentity identity, FailureSink failures)
    : sync_root_(std::move(sync_root)),
      entries_for_(std::move(entries_for)),
      read_range_(std::move(read_range)),
      api_(std::move(api)),
      identity_(std::move(identity)),
      failures_(failures ? std::move(failures) : FailureSink(write_to_stderr)) {}

SyncRootSession::~SyncRootSession() = default;

void SyncRootSession::register_root() {
    cf::GUID guid = cf::guid_from_string(identity_.guid);
    // Has to live until the API call below returns, as it holds what the builder stores in it for
    // the registration.
    cf::KeepAlive keepalive;
    cf::CF_SYNC_REGISTRATION registration =
        cf::make_sync_registration(identity_.name, identity_.version, guid, keepalive);
    cf::CF_SYNC_POLICIES policies = cf::make_sync_policies();
    std::u16string root = to_utf16(sync_root_);
    // UPDATE: registering an already registered folder refreshes it, as
    // every start does.
    check_hresult("CfRegisterSyncRoot",
                  api_.register_sync_root(root.c_str(), &registration, &policies, cf::CF_REGISTER_FLAG_UPDATE));
}

void SyncRootSession::connect() {
    // The entry of type NONE ends the table. Disconnect before connecting again, since this
    // assignment replaces the table the platform reads during a connection.
    callbacks_ = {{cf::CF_CALLBACK_TYPE_FETCH_DATA, &SyncRootSession::on_fetch_data},
                  {cf::CF_CALLBACK_TYPE_NONE, nullptr}};
    std::u16string root = to_utf16(sync_root_);
    cf::LARGE_INTEGER key = 0;
    check_hresult("CfConnectSyncRoot", api_.connect_sync_root(root.c_str(), callbacks_.data(), this,
                                                               cf::CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH, &key));
    // Stored only after the check, so a failed connect leaves no key and disconnect() does
    // nothing.
    connection_key_ = key;
}

std::uint32_t SyncRootSession::populate(const std::string& dir_path) {
    std::vector<PlaceholderEntry> entries = entries_for_(dir_path);
    if (entries.empty()) return 0;
    cf::KeepAlive keepalive;
    std::vector<cf::CF_PLACEHOLDER_CREATE_INFO> records = cf::build_placeholder_array(entries, keepalive);
    // The records carry the children's names relative to this folder, so it is passed as a full
    // local path.
    std::u16string base = to_utf16(full_from_rel(sync_root_, dir_path));
    cf::DWORD processed = 0;
    check_hresult("CfCreatePlaceholders",
                  api_.create_placeholders(base.c_str(), records.data(), static_cast<cf::DWORD>(records.size()),
                                           cf::CF_PLACEHOLDER_CREATE_FLAG_NONE, &processed));
    return processed;
}

void SyncRootSession::disconnect() {
    if (!connection_key_) return;
    api_.disconnect_sync_root(*connection_key_);
    // Cleared so that a second call returns at the top.
    connection_key_.reset();
}

void SyncRootSession::fetch_data(const cf::CF_CALLBACK_INFO& info,
                                 const cf::CF_CALLBACK_PARAMETERS& params) noexcept {
    const std::int64_t offset = params.FetchData.RequiredFileOffset;
    const std::int64_t length = params.FetchData.RequiredLength;
    // Taken from the callback rather than from connection_key_, which connect() may not have
    // stored yet when the first request arrives on a platform thread.
    const std::int64_t connection_key = info.ConnectionKey;
    const std::int64_t transfer_key = info.TransferKey;
    // The end of the bytes accepted so far; the failure answer starts here.
    std::int64_t sent_to = offset;
    try {
        std::string_view blob;
        if (info.FileIdentity != nullptr)
            blob = std::string_view(static_cast<const char*>(info.FileIdentity), info.FileIdentityLength);
        std::string path = tree_path_from_identity(blob);
        stream_fetch(read_range_, path, offset, length, [&](std::int64_t start, std::string_view data) {
            // The platform copies out of the buffer before CfExecute returns.
            std::string buffer(data);
            cf::CF_OPERATION_INFO op = cf::build_operation_info(connection_key, transfer_key);
            cf::CF_OPERATION_PARAMETERS_TransferData transfer = cf::build_transfer_params(
                buffer.data(), start, static_cast<std::int64_t>(buffer.size()));
            check_hresult("CfExecute(TRANSFER_DATA)", api_.execute(&op, &transfer));
            // Moved on only after the platform accepted the chunk. If the second read of a 2.5 MiB
            // request fails, sent_to is 1 MiB and the remaining 1.5 MiB are answered as failed.
            sent_to = start + static_cast<std::int64_t>(buffer.size());
        });
        return;
    } catch (const std::exception& e) {
        // The sink is the caller's code and may throw. Without this inner try the exception would
        // leave a noexcept function and end the process, and the failure answer below would never
        // be sent.
        try {
            failures_("[winfod] FETCH_DATA failed: " + fod::error_repr(e) + "\n");
        } catch (...) {
        }
    } catch (...) {
        try {
            failures_("[winfod] FETCH_DATA failed: Error('unknown failure')\n");
        } catch (...) {
        }
    }
    // The range not sent is answered with a failure and no bytes, so the
    // program that opened the file gets an error now, not after a time-out.
    try {
        // If nothing was accepted, sent_to still equals offset and the whole range is failed. The
        // result is not checked, because no further answer follows this one.
        cf::CF_OPERATION_INFO op = cf::build_operation_info(connection_key, transfer_key);
        cf::CF_OPERATION_PARAMETERS_TransferData transfer =
            cf::build_transfer_params(nullptr, sent_to, offset + length - sent_to, cf::STATUS_UNSUCCESSFUL);
        api_.execute(&op, &transfer);
    } catch (...) {
    }
}

void SyncRootSession::on_fetch_data(const cf::CF_CALLBACK_INFO* info, const cf::CF_CALLBACK_PARAMETERS* params) {
    // The context is the session pointer given in connect(); without it there is no object to
    // serve the request.
    if (info == nullptr || params == nullptr || info->CallbackContext == nullptr) return;
    static_cast<SyncRootSession*>(info->CallbackContext)->fetch_data(*info, *params);
}

}  // namespace lumvale::winfod

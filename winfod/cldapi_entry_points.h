// The five entry points of cldapi.dll this product calls, as functions so
// that the real ones (bound at run time on Windows) and a fake (in tests, on
// any system) are used the same way. Every result is an HRESULT.
#pragma once

#include <functional>

#include "winfod/cf_records.h"

namespace lumvale::winfod {

struct CldApiEntryPoints {
    // sync-root path, registration, policies, register flags
    std::function<cf::HRESULT(cf::LPCWSTR, const cf::CF_SYNC_REGISTRATION*, const cf::CF_SYNC_POLICIES*, cf::DWORD)>
        register_sync_root;
    // sync-root path, callback table, callback context, connect flags, connection key (out)
    std::function<cf::HRESULT(cf::LPCWSTR, const cf::CF_CALLBACK_REGISTRATION*, const void*, cf::DWORD,
                              cf::LARGE_INTEGER*)>
        connect_sync_root;
    std::function<cf::HRESULT(cf::LARGE_INTEGER)> disconnect_sync_root;
    // base folder, records, count, create flags, entries processed (out)
    std::function<cf::HRESULT(cf::LPCWSTR, cf::CF_PLACEHOLDER_CREATE_INFO*, cf::DWORD, cf::DWORD, cf::DWORD*)>
        create_placeholders;
    std::function<cf::HRESULT(const cf::CF_OPERATION_INFO*, cf::CF_OPERATION_PARAMETERS_TransferData*)> execute;
};

}  // namespace lumvale::winfod

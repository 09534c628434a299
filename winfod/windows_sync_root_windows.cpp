// The real binding: cldapi.dll loaded with LoadLibraryW (no import library,
// so the program still starts on a Windows without the Cloud Files API) and
// its entry points bound by name.
#include "winfod/windows_sync_root.h"

#include <windows.h>

#include <fmt/printf.h>

#include "base/errors.h"
#include "winfod/placeholder_listing.h"

namespace lumvale::winfod {

namespace {

using RegisterFn = cf::HRESULT (*)(const wchar_t*, const cf::CF_SYNC_REGISTRATION*, const cf::CF_SYNC_POLICIES*,
                                   cf::DWORD);
using ConnectFn = cf::HRESULT (*)(const wchar_t*, const cf::CF_CALLBACK_REGISTRATION*, const void*, cf::DWORD,
                                  cf::LARGE_INTEGER*);
using DisconnectFn = cf::HRESULT (*)(cf::LARGE_INTEGER);
using CreatePlaceholdersFn = cf::HRESULT (*)(const wchar_t*, cf::CF_PLACEHOLDER_CREATE_INFO*, cf::DWORD, cf::DWORD,
                                             cf::DWORD*);
using ExecuteFn = cf::HRESULT (*)(const cf::CF_OPERATION_INFO*, cf::CF_OPERATION_PARAMETERS_TransferData*);

// wide() reinterprets pointers without converting text, which works only while both character
// types have the same size, as on Windows, where wchar_t is 16 bits.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 strings are passed as wchar_t");

const wchar_t* wide(cf::LPCWSTR text) { return reinterpret_cast<const wchar_t*>(text); }

// Looks up an exported function by name and casts it to Fn. The compiler cannot check that Fn
// matches the real signature, so an alias above must change together with the calls that use it. A
// missing export becomes an IoError carrying the name and the system error code.
template <typename Fn>
Fn bind(HMODULE module, const char* name) {
    FARPROC proc = ::GetProcAddress(module, name);
    if (proc == nullptr)
        throw IoError(fmt::sprintf("cldapi.dll has no %s (error %lu)", name, ::GetLastError()));
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
}

}  // namespace

// Owns the DLL handle. The module stays null when loading fails, and the destructor then has
// nothing to free.
struct WindowsSyncRoot::Library {
    HMODULE module = nullptr;
    ~Library() {
        if (module != nullptr) ::FreeLibrary(module);
    }
};

// Loads the DLL, binds the five functions, then builds the session around them. If a step throws,
// the members already built are destroyed, so a failed bind also unloads the DLL.
WindowsSyncRoot::WindowsSyncRoot(const std::filesystem::path& sync_root,
                                 std::shared_ptr<const fod::ProviderCore> core, ProviderIdentity identity)
    : core_(std::move(core)), library_(std::make_unique<Library>()) {
    library_->module = ::LoadLibraryW(L"cldapi.dll");
    if (library_->module == nullptr)
        throw IoError(fmt::sprintf("cannot load cldapi.dll (error %lu)", ::GetLastError()));
    auto reg = bind<RegisterFn>(library_->module, "CfRegisterSyncRoot");
    auto con = bind<ConnectFn>(library_->module, "CfConnectSyncRoot");
    auto dis = bind<DisconnectFn>(library_->module, "CfDisconnectSyncRoot");
    auto create = bind<CreatePlaceholdersFn>(library_->module, "CfCreatePlaceholders");
    auto exec = bind<ExecuteFn>(library_->module, "CfExecute");

    CldApiEntryPoints api;
    // This wrapper and the four below adapt the session's string type to wchar_t where needed.
    // They hold bare function pointers into the DLL, so they may be called only while library_
    // keeps it loaded.
    api.register_sync_root = [reg](cf::LPCWSTR path, const cf::CF_SYNC_REGISTRATION* r,
                                   const cf::CF_SYNC_POLICIES* p, cf::DWORD flags) { return reg(wide(path), r, p, flags); };
    api.connect_sync_root = [con](cf::LPCWSTR path, const cf::CF_CALLBACK_REGISTRATION* table, const void* context,
                                  cf::DWORD flags, cf::LARGE_INTEGER* key) {
        return con(wide(path), table, context, flags, key);
    };
    api.disconnect_sync_root = [dis](cf::LARGE_INTEGER key) { return dis(key); };
    api.create_placeholders = [create](cf::LPCWSTR base, cf::CF_PLACEHOLDER_CREATE_INFO* records, cf::DWORD count,
                                       cf::DWORD flags, cf::DWORD* processed) {
        return create(wide(base), records, count, flags, processed);
    };
    api.execute = [exec](const cf::CF_OPERATION_INFO* op, cf::CF_OPERATION_PARAMETERS_TransferData* params) {
        return exec(op, params);
    };

    // A plain pointer is enough for the callbacks: core_ shares ownership of the provider and is
    // declared before session_, so it is destroyed after it.
    const fod::ProviderCore* provider = core_.get();
    // Made absolute so that a later change of working directory cannot alter which folder is
    // meant. u8string() gives UTF-8, copied below into a plain std::string because its char8_t
    // elements are a distinct type.
    std::u8string root = std::filesystem::absolute(sync_root).u8string();
    // The listing callback asks the provider for its items on each call and derives the specs for
    // one directory, so nothing is cached here.
    session_ = std::make_unique<SyncRootSession>(
        std::string(root.begin(), root.end()),
        [provider](const std::string& dir_path) { return placeholder_specs(provider->list_items(), dir_path); },
        [provider](const std::string& path, std::int64_t start, std::int64_t length) {
            return provider->read_range(path, start, length);
        },
        std::move(api), std::move(identity));
}

// Members go in reverse order of declaration: the session first, then the DLL, then the provider
// core. Reordering them in the class could leave the session holding pointers into an unloaded
// library.
WindowsSyncRoot::~WindowsSyncRoot() = default;

WindowsSyncRoot& WindowsSyncRoot::register_root() {
    session_->register_root();
    return *this;
}

WindowsSyncRoot& WindowsSyncRoot::connect() {
    session_->connect();
    return *this;
}

std::uint32_t WindowsSyncRoot::populate(const std::string& dir_path) { return session_->populate(dir_path); }

void WindowsSyncRoot::disconnect() { session_->disconnect(); }

std::optional<std::int64_t> WindowsSyncRoot::connection_key() const { return session_->connection_key(); }

}  // namespace lumvale::winfod

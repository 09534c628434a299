// Every system but Windows: no Cloud Files API to bind.
#include "winfod/windows_sync_root.h"

#include "base/errors.h"

namespace lumvale::winfod {

namespace {

// Being noreturn, it lets the value-returning members below end in this call without a return
// statement.
[[noreturn]] void unavailable() {
    throw CloudFilterUnavailable("Cloud Filter (cldapi) is Windows-only; this is the Windows shim");
}

}  // namespace

// Empty but complete: the unique_ptr member needs the full type where the constructor and
// destructor are compiled.
struct WindowsSyncRoot::Library {};

WindowsSyncRoot::WindowsSyncRoot(const std::filesystem::path&, std::shared_ptr<const fod::ProviderCore>,
                                 ProviderIdentity) {
    unavailable();
}

WindowsSyncRoot::~WindowsSyncRoot() = default;

WindowsSyncRoot& WindowsSyncRoot::register_root() { unavailable(); }
WindowsSyncRoot& WindowsSyncRoot::connect() { unavailable(); }
std::uint32_t WindowsSyncRoot::populate(const std::string&) { unavailable(); }
// Does not throw, unlike its neighbours, so cleanup code may call it freely.
void WindowsSyncRoot::disconnect() {}
std::optional<std::int64_t> WindowsSyncRoot::connection_key() const { return std::nullopt; }

}  // namespace lumvale::winfod

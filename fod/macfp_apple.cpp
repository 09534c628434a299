// macOS: the File Provider framework. The binding that calls
// NSFileProviderManager lives in the signed application bundle's native
// layer; until that layer is linked into this build the framework counts as
// unreachable, which leaves files on demand off exactly as on a build
// without the needed entitlements.
//
// What the binding does once linked:
//   available()          NSClassFromString(@"NSFileProviderManager") != nil
//   add_domain()         [[NSFileProviderDomain alloc] initWithIdentifier:displayName:],
//                        [NSFileProviderManager addDomain:completionHandler:]
//   remove_domain()      [NSFileProviderManager removeDomain:completionHandler:]
//   signal_working_set() [NSFileProviderManager managerForDomain:] then
//                        signalEnumeratorForContainerItemIdentifier:
//                        NSFileProviderWorkingSetContainerItemIdentifier
#if defined(__APPLE__)
#include "fod/macfp.h"

namespace lumvale::fod::macfp {

namespace {

class NotLinked final : public FileProviderFramework {
public:
    bool available() const override { return false; }
    void add_domain(const std::string&, const std::string&, Completion done) override {
        done(std::string("the File Provider binding is not linked into this build"));
    }
    void remove_domain(const std::string&, const std::string&, Completion done) override { done(std::nullopt); }
    bool signal_working_set(const std::string&, const std::string&, Completion) override { return false; }
};

}  // namespace

FileProviderFramework& system_framework() {
    static NotLinked framework;
    return framework;
}

}  // namespace lumvale::fod::macfp
#endif

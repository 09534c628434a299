// Every system but macOS: there is no File Provider framework to reach.
#if !defined(__APPLE__)
#include "fod/macfp.h"

namespace lumvale::fod::macfp {

namespace {

class Unavailable final : public FileProviderFramework {
public:
    bool available() const override { return false; }
    void add_domain(const std::string&, const std::string&, Completion done) override {
        done(std::string("File Provider is not available on this system"));
    }
    void remove_domain(const std::string&, const std::string&, Completion done) override { done(std::nullopt); }
    bool signal_working_set(const std::string&, const std::string&, Completion) override { return false; }
};

}  // namespace

FileProviderFramework& system_framework() {
    static Unavailable framework;
    return framework;
}

}  // namespace lumvale::fod::macfp
#endif

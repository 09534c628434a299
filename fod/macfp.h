// The macOS File Provider domain: registering it makes the system load the
// extension and show the folder in Finder. The framework is reached
// through the small FileProviderFramework interface: the real binding on
// macOS (macfp_apple.cpp), and on every other system one that reports it
// unavailable, so every operation here reduces to doing nothing. Tests
// hand in a fake to see the decisions.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/store.h"
#include "fod/fp_host.h"

namespace lumvale::fod::macfp {

inline constexpr const char* DOMAIN_DISPLAY_NAME = "Lumenvale";
// The reverse-DNS identifier followed by ".fod".
std::string domain_identifier();

// Waits of the platform's completion handlers, in seconds.
inline constexpr double PLATFORM_TIMEOUT = 15.0;
inline constexpr double WORKING_SET_TIMEOUT = 5.0;

// A completion handler: the platform's error text, or nothing on success.
// May be called on any thread.
using Completion = std::function<void(std::optional<std::string> error)>;

class FileProviderFramework {
public:
    virtual ~FileProviderFramework() = default;
    // The framework can be reached from this process.
    virtual bool available() const = 0;
    // NSFileProviderManager addDomain:completionHandler: / removeDomain:.
    virtual void add_domain(const std::string& identifier, const std::string& display_name, Completion done) = 0;
    virtual void remove_domain(const std::string& identifier, const std::string& display_name, Completion done) = 0;
    // managerForDomain: then signalEnumeratorForContainerItemIdentifier:
    // with the working-set container. False, without calling `done`, when
    // there is no manager for the domain.
    virtual bool signal_working_set(const std::string& identifier, const std::string& display_name,
                                    Completion done) = 0;
};

// The binding of this build: on macOS the framework, elsewhere one that is
// never available.
FileProviderFramework& system_framework();

class PlatformTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Starts `call` with a completion handler and waits up to `timeout`
// seconds for it: the error it was given, or nothing. PlatformTimeout
// "File Provider call did not complete in 15.0s" when it never comes
// (the seconds as a decimal number: "15.0", "0.05").
std::optional<std::string> _run_blocking(const std::function<void(Completion)>& call,
                                         double timeout = PLATFORM_TIMEOUT);

struct Domain {
    std::string identifier;
    std::string display_name;
};

// Nothing when the framework is unavailable; std::runtime_error "addDomain
// failed: %s" when the platform reports an error.
std::optional<Domain> register_domain(FileProviderFramework& fw, const std::string& identifier = domain_identifier(),
                                      const std::string& display_name = DOMAIN_DISPLAY_NAME);
// The platform's error is not reported.
void remove_domain(FileProviderFramework& fw, const std::string& identifier = domain_identifier(),
                   const std::string& display_name = DOMAIN_DISPLAY_NAME);
// Every failure is ignored.
void signal_working_set(FileProviderFramework& fw, const std::string& identifier = domain_identifier(),
                        const std::string& display_name = DOMAIN_DISPLAY_NAME);

struct EnableOptions {
    std::string platform;  // default: this build's
    // Starts the host and writes the handshake; default: start_macos_host(store).
    std::function<std::shared_ptr<FileProviderHost>(const Store&)> start_host;
    std::ostream* err = nullptr;  // default: std::cerr
    std::string identifier;       // default: domain_identifier()
    std::string display_name;     // default: DOMAIN_DISPLAY_NAME
};

// The one call the window makes on macOS: starts the host, registers the
// domain, gives the running host. Nothing on another system, when the
// framework is unavailable, or on any failure (then one line "[fod] macOS
// Files-On-Demand not enabled: <kind>('<message>')" on standard error). A
// host that started before the failure keeps serving until the process
// ends. Never throws.
std::shared_ptr<FileProviderHost> enable(const Store& store, FileProviderFramework& fw, EnableOptions options = {});

}  // namespace lumvale::fod::macfp

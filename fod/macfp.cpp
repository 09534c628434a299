#include "fod/macfp.h"

#include <chrono>
#include <condition_variable>
#include <fmt/format.h>
#include <fmt/printf.h>
#include <iostream>
#include <mutex>
#include <vector>

#include "app/conf/build_settings.h"
#include "fod/error_repr.h"
#include "fod/fod_start.h"

namespace lumvale::fod::macfp {

namespace {

// Hosts that started but whose domain could not be registered: they keep
// serving for the life of the process, as nothing else holds them.
void keep_for_process(std::shared_ptr<FileProviderHost> host) {
    static std::mutex mutex;
    static auto* kept = new std::vector<std::shared_ptr<FileProviderHost>>();
    std::lock_guard lock(mutex);
    kept->push_back(std::move(host));
}

}  // namespace

std::string domain_identifier() { return std::string(APP_ID) + ".fod"; }

std::optional<std::string> _run_blocking(const std::function<void(Completion)>& call, double timeout) {
    // Shared with the handler, which may fire after we gave up waiting.
    struct Slot {
        std::mutex mutex;
        std::condition_variable cv;
        bool fired = false;
        std::optional<std::string> error;
    };
    auto slot = std::make_shared<Slot>();
    call([slot](std::optional<std::string> error) {
        std::lock_guard lock(slot->mutex);
        slot->error = std::move(error);
        slot->fired = true;
        slot->cv.notify_all();
    });
    std::unique_lock lock(slot->mutex);
    const auto limit = std::chrono::duration<double>(timeout);
    if (!slot->cv.wait_for(lock, limit, [&] { return slot->fired; })) {
        // Seconds as a decimal number that always shows its fraction: "15.0", "0.05".
        std::string seconds = fmt::format("{}", timeout);
        if (seconds.find_first_of(".eEn") == std::string::npos) seconds += ".0";
        throw PlatformTimeout(fmt::sprintf("File Provider call did not complete in %ss", seconds));
    }
    return slot->error;
}

std::optional<Domain> register_domain(FileProviderFramework& fw, const std::string& identifier,
                                      const std::string& display_name) {
    if (!fw.available()) return std::nullopt;
    auto error = _run_blocking([&](Completion done) { fw.add_domain(identifier, display_name, std::move(done)); });
    if (error) throw std::runtime_error(fmt::sprintf("addDomain failed: %s", *error));
    return Domain{identifier, display_name};
}

void remove_domain(FileProviderFramework& fw, const std::string& identifier, const std::string& display_name) {
    if (!fw.available()) return;
    try {
        _run_blocking([&](Completion done) { fw.remove_domain(identifier, display_name, std::move(done)); });
    } catch (const std::exception&) {
        // Removal is best effort (sign-out); the system forgets a stale domain.
    }
}

void signal_working_set(FileProviderFramework& fw, const std::string& identifier, const std::string& display_name) {
    if (!fw.available()) return;
    try {
        // No manager (no registered domain): the call reports it and we stop.
        _run_blocking(
            [&](Completion done) {
                if (!fw.signal_working_set(identifier, display_name, done)) done(std::nullopt);
            },
            WORKING_SET_TIMEOUT);
    } catch (const std::exception&) {
        // A refresh the extension will also do on its own later.
    }
}

std::shared_ptr<FileProviderHost> enable(const Store& store, FileProviderFramework& fw, EnableOptions options) {
    if (options.platform.empty()) options.platform = platform_name();
    if (options.identifier.empty()) options.identifier = domain_identifier();
    if (options.display_name.empty()) options.display_name = DOMAIN_DISPLAY_NAME;
    std::ostream& err = options.err ? *options.err : std::cerr;
    if (options.platform != "darwin") return nullptr;
    std::shared_ptr<FileProviderHost> host;
    try {
        host = options.start_host ? options.start_host(store) : start_macos_host(store);
        if (!register_domain(fw, options.identifier, options.display_name)) {
            keep_for_process(std::move(host));
            return nullptr;
        }
        return host;
    } catch (const std::exception& e) {
        try {
            err << "[fod] macOS Files-On-Demand not enabled: " << error_repr(e) << "\n";
            err.flush();
        } catch (...) {
        }
        if (host) keep_for_process(std::move(host));
        return nullptr;
    }
}

}  // namespace lumvale::fod::macfp

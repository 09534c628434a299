/*
 * Signs this computer out in a fixed sequence: login item, server, local files, application
 * configuration. sign_out_request gathers the inputs and sign_out_locally works through them,
 * collecting the outcome of each step in one SignOutResult. The server call has to precede the
 * deletion because unlink_device reads its credentials from the folder that is about to go.
 * Whole-folder removal first has to pass refuse_removal, while keeping the files removes just the
 * state directory.
 */
#include "app/sign_out.h"

#include <fmt/format.h>

#include <system_error>

#include "app/conf/app_conf.h"
#include "app/conf/home_paths.h"
#include "diag/log.h"
#include "engine/api.h"
#include "engine/http_client.h"
#include "engine/paths.h"
#include "engine/store.h"

namespace fs = std::filesystem;

namespace lumvale {
namespace {

constexpr const char* SIGNED_OUT = "Signed out. This computer no longer has access; files remain on the server.";

// `inner` is `outer` or lies below it, whole path segments only.
bool same_or_below(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        // Comparing segments instead of characters keeps /home/ab from counting as below /home/a.
        // If `inner` runs out first, it lies above `outer` and the answer is false.
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// canonical() fails on a path that does not exist, so the second attempt resolves the part that
// does and normalises the rest. If that fails as well, the path is tidied as text without looking
// at the disk.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    if (!ec) return c;
    c = fs::weakly_canonical(fs::absolute(p, ec), ec);
    return ec ? p.lexically_normal() : c;
}

}  // namespace

// Returns the sentence to show to the user when it refuses, and nullopt when no check objects. It
// deletes nothing itself.
std::optional<std::string> refuse_removal(const fs::path& root, const fs::path& home) {
    if (root.empty()) return std::string("No Lumenvale folder is set up on this computer, so nothing was deleted.");
    std::error_code ec;
    // The path must exist for this to succeed. Later checks and messages use the resolved path, so
    // the user sees the folder that a link really leads to.
    const fs::path r = fs::canonical(root, ec);
    if (ec) {
        return fmt::format("The folder {} could not be found, so nothing was deleted.", root.string());
    }
    const std::string shown = r.string();
    if (r == r.root_path() || r.relative_path().empty()) {
        return fmt::format("{} is the top of a drive. Lumenvale will not delete it; your files were left in place.",
                           shown);
    }
    if (!home.empty()) {
        // Home is resolved too; otherwise a home reached through a link would not compare equal to
        // the resolved root.
        const fs::path h = resolved(home);
        if (r == h) {
            return fmt::format("{} is your home folder. Lumenvale will not delete it; your files were left in place.",
                               shown);
        }
        // The home folder is the inner path here: root /home with home /home/u is refused, while
        // root /home/u/Lumenvale passes because home runs out of segments first.
        if (same_or_below(h, r)) {
            return fmt::format(
                "{} holds your home folder. Lumenvale will not delete it; your files were left in place.", shown);
        }
    }
    const fs::path state = r / CONF_DIR;
    // symlink_status does not follow links, so a link with the state directory's name does not
    // count. A failed query is no directory either and also ends in refusal.
    if (!fs::is_directory(fs::symlink_status(state, ec))) {
        return fmt::format(
            "{} does not look like a Lumenvale folder (it has no {} inside). Lumenvale will not delete it; your "
            "files were left in place.",
            shown, CONF_DIR);
    }
    return std::nullopt;
}

bool unlink_device(const fs::path& root, double timeout_seconds) {
    // Loading the configuration is inside the try as well, so an exception from it becomes a plain
    // false, just like a network error.
    try {
        const Store store(root.string());
        const Api api(store.load_conf());
        HttpRequest request;
        request.method = "POST";
        request.url = api.base() + "/api/v1/unlink-device";
        request.timeouts = HttpTimeouts{timeout_seconds, timeout_seconds};
        const HttpResponse response = api.session().perform(request);
        if (response.status >= 200 && response.status < 300) {
            diag("sign-out: device unlinked on the server");
            return true;
        }
        log.warning("sign-out: the server answered the unlink call with %d", response.status);
    } catch (const std::exception& e) {
        log.warning("sign-out: unlink call failed: %s", e.what());
    } catch (...) {
        log.warning("sign-out: unlink call failed: unknown failure");
    }
    return false;
}

SignOutRequest sign_out_request(const fs::path& root, SignOutChoice choice) {
    SignOutRequest request;
    request.root = root;
    request.choice = choice;
    request.home = home_paths().home;
    request.app_conf = home_paths().app_conf;
    request.login = login_item::current_env(root);
    return request;
}

SignOutResult sign_out_locally(const SignOutRequest& request) {
    SignOutResult result;
    // An empty path in the request stands for the real user's, so a caller can direct the work to
    // other places by filling it in.
    const fs::path home = request.home.empty() ? home_paths().home : request.home;
    const fs::path conf_path = request.app_conf.empty() ? home_paths().app_conf : request.app_conf;

    // The login item first, so nothing starts another pass on the folder
    // while it is being removed.
    login_item::remove_autostart(request.login);

    // Before the local token is gone: afterwards nobody could revoke it.
    result.unlinked = !request.root.empty() && unlink_device(request.root, request.unlink_timeout);

    // Deletion and the configuration update have separate try blocks, so an exception while
    // deleting still lets the root be forgotten.
    try {
        std::error_code ec;
        if (request.choice == SignOutChoice::remove) {
            result.refused = refuse_removal(request.root, home);
            // A refusal leaves the whole folder in place, state directory included, and
            // data_deleted stays false.
            if (result.refused) {
                log.warning("sign-out: not removing %s: %s", request.root.string(), *result.refused);
            } else {
                // The resolved folder goes, and a link that led to it.
                const fs::path target = fs::canonical(request.root);
                // remove_all given a link would delete just the link, hence the resolved target,
                // worked out while the folder still exists.
                fs::remove_all(target, ec);
                if (fs::is_symlink(fs::symlink_status(request.root))) fs::remove(request.root, ec);
                // Success is judged by what is left on disk, not by the error code.
                result.data_deleted = !fs::exists(fs::symlink_status(target));
                if (!result.data_deleted)
                    log.warning("sign-out: could not remove all of %s: %s", target.string(), ec.message());
            }
        } else if (!request.root.empty()) {
            const fs::path state = request.root / CONF_DIR;
            fs::remove_all(state, ec);
            // A state directory that was already absent counts as deleted.
            result.data_deleted = !fs::exists(fs::symlink_status(state));
            if (!result.data_deleted)
                log.warning("sign-out: could not remove %s: %s", state.string(), ec.message());
        }
    } catch (const std::exception& e) {
        log.warning("sign-out: deleting local data failed: %s", e.what());
    }

    try {
        update_app_conf(
            [](nlohmann::json& conf) {
                // Erasing by key throws on JSON that is not an object, so such content is replaced
                // by an empty object first. Erasing an absent key does nothing.
                if (!conf.is_object()) conf = nlohmann::json::object();
                conf.erase("root");
                conf.erase("sidebar_tip_shown");
                return true;
            },
            conf_path);
        result.conf_saved = true;
    } catch (const std::exception& e) {
        log.warning("sign-out: could not update the application configuration: %s", e.what());
    }

    result.message = SIGNED_OUT;
    diag("sign-out: done (unlinked=%s, deleted=%s)", result.unlinked ? "yes" : "no",
         result.data_deleted ? "yes" : "no");
    return result;
}

}  // namespace lumvale

/*
 * Signs this computer in to a server and leaves it configured: a POST yields a token, the sync
 * root's config.json is written with it, a ping proves that the token works, and the application
 * configuration is updated last. link_steps fixes that order and passes along a RootUndo, which
 * takes back the folder changes when the writing or the ping fails. The helpers turn expected
 * failures into LinkError sentences; link_computer logs them and converts whatever else escapes.
 * The discovery call at the end shares none of this state and answers a failure with an empty
 * string.
 */
#include "app/device_link.h"

#include <fmt/printf.h>

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/conf/app_conf.h"
#include "base/json_file.h"
#include "diag/log.h"
#include "engine/api.h"
#include "engine/error_wording.h"
#include "engine/http_client.h"
#include "engine/made_folders.h"
#include "engine/store.h"
#include "engine/tls_problem.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace lumvale {

namespace {

constexpr int LINKED_INTERVAL = 300;  // every link starts on the default schedule

// The cause of a file failure without the operation and path around it.
std::string file_reason(const IoError& e) { return e.code() != 0 ? std::strerror(e.code()) : e.what(); }

// The noreturn mark lets a caller go on after its catch block knowing that the try part succeeded,
// as first_ping does with its api pointer.
[[noreturn]] void fail(const std::string& text) { throw LinkError(text); }

// A transport failure or an answer that is no protocol answer, worded the
// same for the link and the first ping.
[[noreturn]] void fail_request(const RequestError& e, const std::string& server) {
    // A refused certificate, or HTTPS mixed up with plain HTTP: what to do.
    if (auto line = tls_problem_line(error_text(e))) fail(*line);
    // Callers catch the base type RequestError, so the kind of failure has to be found at run
    // time.
    if (dynamic_cast<const InvalidAnswer*>(&e)) {
        fail(fmt::sprintf("The answer from %s is not JSON \u2014 is this the address of a Lumenvale server?", server));
    }
    // The transport's text ends with the address asked, which the
    // sentence already names.
    std::string cause = e.what();
    if (const std::size_t at = cause.rfind(" for url: "); at != std::string::npos) cause.erase(at);
    fail(fmt::sprintf("Can't reach %s: %s", server, cause));
}

json send_link_request(const LinkForm& form, const LinkOptions& options) {
    HttpSession session;
    HttpRequest request;
    request.method = "POST";
    request.url = form.server + "/api/v1/link-device";
    request.headers = {"Content-Type: application/json"};
    // Only the first two time-outs are set from the options; the third keeps its default.
    request.timeouts = HttpTimeouts{options.link_timeout, options.link_timeout};
    request.body = link_request_body(form, options.machine_id).dump();
    HttpResponse response;
    try {
        response = session.perform(request);
    } catch (const RequestError& e) {
        fail_request(e, form.server);
    }
    // Anything but exactly 200 is a failure, other 2xx answers included.
    if (response.status != 200) {
        if (auto line = tls_problem_line(response.body)) fail(*line);  // an HTTPS port asked in plain HTTP
        fail(link_failure_text(response.status, response.body));
    }
    // With exceptions turned off, broken text parses to a discarded value. The is_object test
    // rejects that together with valid JSON of another shape, such as [].
    json answer = json::parse(response.body, nullptr, false);
    if (!answer.is_object()) {
        fail(fmt::sprintf("The answer from %s is not JSON \u2014 is this the address of a Lumenvale server?",
                          form.server));
    }
    return answer;
}

// Runs before the sync root is touched, so a missing, non-string or empty token needs no undo.
std::string token_of(const json& answer) {
    auto token = answer.find("token");
    if (token == answer.end() || !token->is_string() || token->get<std::string>().empty()) {
        fail("The server's answer has no 'token' for this computer");
    }
    return token->get<std::string>();
}

// What a failed attempt must take back in the sync root: config.json as it
// was before (or none), and the folders this attempt made.
class RootUndo {
public:
    // The snapshot is taken at construction, so the object has to exist before save_conf replaces
    // the file.
    explicit RootUndo(const Store& store) : store_(store) {
        std::error_code ec;
        // symlink_status looks at the link itself, so a dangling link counts as present. If
        // reading it then fails, undo leaves the path alone.
        if (fs::exists(fs::symlink_status(store.conf_path(), ec))) {
            try {
                previous_ = read_file_text(store.conf_path());
            } catch (const IoError&) {
                unreadable_ = true;  // not ours to remove, and nothing to put back
            }
        }
    }

    MadeFolders& made() { return made_; }

    // Called while another exception is being handled, so a failed restore is only logged and the
    // first error still reaches the user.
    void undo() noexcept {
        try {
            if (previous_) {
                atomic_write(store_.conf_path(), *previous_, {.temp_prefix = ".config-", .owner_only = true});
            } else if (!unreadable_) {
                std::error_code ec;
                // The error code form accepts a file that was never written.
                fs::remove(store_.conf_path(), ec);
            }
        } catch (...) {
            log.warning("wizard: could not put back the previous settings in %s", store_.conf_path().string());
        }
        // Folders come after the file, because a folder still holding config.json is not empty and
        // would stay.
        made_.undo();
    }

private:
    const Store& store_;
    std::optional<std::string> previous_;
    bool unreadable_ = false;
    MadeFolders made_;
};

void write_root_conf(const Store& store, const json& conf, RootUndo& undo) {
    const fs::path& root = store.root();
    std::error_code ec;
    // Checked before anything is made, so this exit needs no undo.
    if (fs::exists(root, ec) && !fs::is_directory(root, ec)) {
        fail(fmt::sprintf("Can't create the folder %s: a file of that name is in the way", root.string()));
    }
    try {
        undo.made().make(root);
    } catch (const IoError& e) {
        undo.undo();
        fail(fmt::sprintf("Can't create the folder %s: %s", root.string(), file_reason(e)));
    }
    try {
        // The state folder is announced before save_conf runs, so that undo can remove it if this
        // attempt creates it.
        undo.made().will_make(store.dir());
        store.save_conf(conf);
    } catch (const IoError& e) {
        undo.undo();
        fail(fmt::sprintf("Can't write the settings of the folder %s: %s", root.string(), file_reason(e)));
    }
}

json first_ping(const json& conf) {
    std::unique_ptr<Api> api;
    try {
        api = std::make_unique<Api>(conf);
    } catch (const std::invalid_argument&) {
        fail("The server sent a token this computer cannot use");
    }
    const std::string server = conf["server"].get<std::string>();
    json info;
    try {
        info = api->ping();
    } catch (const HttpStatusError& e) {
        fail(fmt::sprintf("The server did not accept this computer's new sign-in: %s",
                          link_failure_text(e.status(), e.body())));
    } catch (const RequestError& e) {
        fail_request(e, server);
    }
    if (!info.is_object()) {
        fail(fmt::sprintf("The answer from %s is not JSON \u2014 is this the address of a Lumenvale server?", server));
    }
    return info;
}

// Guards the copy in save_linked_settings: for a key such as {"n": ""} the diag_pubkey already
// stored stays as it is.
bool carries_diag_pubkey(const json& info) {
    auto key = info.find("diag_pubkey");
    if (key == info.end() || !key->is_object()) return false;
    auto n = key->find("n");
    return n != key->end() && n->is_string() && !n->get<std::string>().empty();
}

// Nothing is undone when this fails: the sync root keeps its new config.json, whose token the ping
// has already proved.
void save_linked_settings(const LinkForm& form, const json& info, const fs::path& app_conf) {
    try {
        update_app_conf(
            [&](json& conf) {
                conf["root"] = form.folder;
                conf["interval"] = LINKED_INTERVAL;
                if (carries_diag_pubkey(info)) conf["diag_pubkey"] = info["diag_pubkey"];
                return true;
            },
            app_conf);
    } catch (const IoError& e) {
        throw LinkSettingsError(fmt::sprintf(
            "Lumenvale linked this computer but couldn't save its settings in %s: %s. Check that your home folder "
            "is writable, then try again.",
            app_conf.string(), file_reason(e)));
    }
}

json link_steps(const LinkForm& form, const LinkOptions& options) {
    const json answer = send_link_request(form, options);
    const std::string token = token_of(answer);
    // Without server_urls in the answer, server_list is given a JSON null.
    const json urls = answer.contains("server_urls") ? answer["server_urls"] : json();
    const ServerList servers = server_list(form.server, urls);

    Store store(form.folder);
    const json conf = {{"server", servers.primary}, {"token", token}, {"server_alts", servers.alts}};
    RootUndo undo(store);
    write_root_conf(store, conf, undo);
    json info;
    try {
        // The handler below catches everything, so even an unforeseen exception restores the
        // folder before it travels on unchanged.
        info = first_ping(conf);
    } catch (...) {
        undo.undo();
        throw;
    }
    // Comes last, so that this attempt never points the application at a folder whose token has
    // not passed a ping.
    save_linked_settings(form, info, options.app_conf);
    return info;
}

}  // namespace

json link_computer(const LinkForm& form, const LinkOptions& options) {
    // The password and the one-time code are left out of the log line.
    log.info("wizard: linking this computer to %s as %s (root=%s)", form.server, form.email, form.folder);
    try {
        json info = link_steps(form, options);
        log.info("wizard: linked; settings saved in %s", options.app_conf.string());
        return info;
    } catch (const LinkError& e) {
        // This handler has to precede the one for std::exception. The bare rethrow keeps the real
        // type, so a LinkSettingsError still arrives as one.
        log.warning("wizard: link failed: %s", e.what());
        throw;
    } catch (const std::exception& e) {
        // Anything unforeseen still reaches the user as a sentence.
        log.warning("wizard: link failed: %s", e.what());
        throw LinkError(e.what());
    }
}

std::string discover_canonical(const std::string& default_server, double timeout) noexcept {
    try {
        HttpSession session;
        HttpRequest request;
        request.url = without_trailing_slashes(default_server) + "/api/v1/discover";
        request.timeouts = HttpTimeouts{timeout, timeout, timeout};
        const HttpResponse response = session.perform(request);
        // A body that is not JSON goes in as a discarded value and comes out as an empty string.
        return discovered_canonical(json::parse(response.body, nullptr, false));
    } catch (...) {
        return "";
    }
}

}  // namespace lumvale

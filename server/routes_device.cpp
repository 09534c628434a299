// The device endpoints: discovery, linking, unlinking, event and report
// intake, the release catalogue and its downloads, and the portal page.
#include <cctype>
#include <cmath>
#include <optional>

#include "diag/log.h"
#include "server/api_error.h"
#include "server/blob_response.h"
#include "server/caller.h"
#include "server/http_support.h"
#include "server/log_text.h"
#include "server/request_bodies.h"
#include "server/route_binding.h"
#include "server/sync_server.h"

namespace lumvale::server {

namespace {

// The three limits are in bytes and are passed to read_json: 1 MiB, 16 MiB and 64 MiB.
constexpr std::size_t SMALL_BODY = 1 << 20;          // link, status
constexpr std::size_t EVENTS_BODY = 16u << 20;       // a journal push
constexpr std::size_t REPORT_BODY = 64u << 20;       // log tails and a screenshot

// Shared by discover and link_device, so that both answers give the addresses in the same shape.
nlohmann::json urls_json(Services& s) {
    ServerUrls urls = s.settings.server_urls();
    return {{"canonical", urls.canonical}, {"alts", urls.alts}};
}

void discover(Services& s, const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, {{"server_urls", urls_json(s)}, {"server", "lumvale-devserver"}});
}

// The account a link attempt counts against: the e-mail as the user may type it.
std::string throttle_account(std::string_view email) {
    std::string key;
    for (char c : email) {
        if (c != ' ' && c != '\t') key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return key;
}

// The order matters: the body is parsed, the throttle is asked, and only then are the credentials
// tried. A held-back attempt thus never reaches accounts.link, and a malformed body is refused
// without counting as a failure.
void link_device(Services& s, const httplib::Request& req, httplib::Response& res, Body& body) {
    const LinkRequest in = parse_link_request(body.read_json(SMALL_BODY));
    const std::string& email = in.email;
    const std::string account = throttle_account(email);
    if (std::optional<double> wait = s.login_throttle.wait_before_attempt(account, req.remote_addr)) {
        log.warning("accounts: link attempts for %s from %s held back after repeated failures", log_text(email),
                    log_text(req.remote_addr));
        // The wait is rounded up to whole seconds, so 12.3 becomes 13 and a client that obeys the
        // header does not come back too early.
        throw ApiError(429, "Too many failed attempts, try again later")
            .with_header("Retry-After", std::to_string(static_cast<long long>(std::ceil(*wait))));
    }
    LinkResult linked;
    try {
        linked = s.accounts.link(email, in.password, in.otp, in.machine_name, in.machine_id);
    } catch (const ApiError& e) {
        // Asking for the code is a step of a correct login, not a guess.
        if (e.status() == 401 && std::string_view(e.what()) != NEEDS_CODE) {
            s.login_throttle.record_failure(account, req.remote_addr);
        }
        throw;
    }
    // Reached only when link has returned. Success is recorded for the account alone, whereas
    // failures are recorded for the account and the address.
    s.login_throttle.record_success(account);
    send_json(res, 200,
              {{"token", linked.token},
               {"device_id", linked.device_id},
               {"username", linked.user.name},
               {"server_urls", urls_json(s)}});
}

void unlink_device(Services& s, const httplib::Request& req, httplib::Response& res, Body&) {
    DeviceAuth who = caller(s, req);
    // The device to unlink comes from the caller's identity, so a device can only unlink itself
    // here.
    s.accounts.unlink(who.device_id);
    send_json(res, 200, {{"ok", true}});
}

void post_logs(Services& s, const httplib::Request& req, httplib::Response& res, Body& body) {
    DeviceAuth who = caller(s, req);
    const nlohmann::json in = body.read_json(EVENTS_BODY);
    // The device id is taken from the caller and not from the body, so the uploaded events cannot
    // name another device as their source.
    std::size_t n = s.intake.store_events(who.device_id, logs_events(in));
    send_json(res, 200, {{"ok", true}, {"stored", n}});
}

void post_diag(Services& s, const httplib::Request& req, httplib::Response& res, Body& body) {
    DeviceAuth who = caller(s, req);
    std::string raw;
    // store_report receives both the parsed report and the raw text.
    nlohmann::json in = body.read_json(REPORT_BODY, &raw);
    std::int64_t id = s.intake.store_report(who.device_id, in, raw);
    // The report is already stored when this line is logged. The type checks come before get,
    // which throws on a value that is not a string; a missing or unsuitable reason is logged as
    // "?".
    log.info("intake: report %d from device %d (reason=%s)", id, who.device_id,
             log_text(in.is_object() && in.contains("reason") && in["reason"].is_string()
                          ? in["reason"].get<std::string>()
                          : "?"));
    send_json(res, 200, {{"ok", true}, {"id", id}});
}

void post_update_status(Services& s, const httplib::Request& req, httplib::Response& res, Body& body) {
    DeviceAuth who = caller(s, req);
    const std::string status = parse_update_status(body.read_json(SMALL_BODY));
    s.accounts.record_update_status(who.device_id, status);
    send_json(res, 200, {{"ok", true}});
}

void latest(Services& s, const httplib::Request& req, httplib::Response& res) {
    // The identity is not needed for the answer, so the call is made only for its check of the
    // request. Unlike release_download, this handler does not call require_active.
    caller(s, req);
    send_json(res, 200, s.releases.latest());
}

void release_download(Services& s, const httplib::Request& req, httplib::Response& res) {
    DeviceAuth who = caller(s, req);
    require_active(who);
    // The three groups come from the route pattern in add_device_routes. Each matches one
    // non-empty segment without a slash, so "/api/v1/release/a/b/c" looks up "a", "b" and "c".
    auto blob = s.releases.find(req.matches[1].str(), req.matches[2].str(), req.matches[3].str());
    if (!blob) throw ApiError(404, "No such release artefact");
    send_blob(req, res, s.blobs, *blob);
}

// A fixed page that reads no settings and does not call caller, so it opens without a device
// token.
void portal(Services&, const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Lumenvale sync server</title></head>\n"
        "<body><h1>Lumenvale sync server</h1>\n"
        "<p>This is the reference server. Accounts, folder access (Team &amp; access), paused computers, "
        "releases and diagnostic reports are managed with the <code>lumvale-devserver</code> admin "
        "commands on the server machine.</p>\n</body></html>\n",
        "text/html; charset=utf-8");
}

}  // namespace

// The handlers keep a reference to s, so it must live as long as http serves requests. Every POST
// goes through bind_with_body, even unlink-device, whose handler ignores the body.
void add_device_routes(httplib::Server& http, Services& s) {
    http.Get("/api/v1/discover", bind_plain(s, discover));
    http.Post("/api/v1/link-device", bind_with_body(s, link_device));
    http.Post("/api/v1/unlink-device", bind_with_body(s, unlink_device));
    http.Post("/api/v1/logs", bind_with_body(s, post_logs));
    http.Post("/api/v1/diag", bind_with_body(s, post_diag));
    http.Post("/api/v1/update-status", bind_with_body(s, post_update_status));
    http.Get("/api/v1/latest", bind_plain(s, latest));
    http.Get(R"(/api/v1/release/([^/]+)/([^/]+)/([^/]+))", bind_plain(s, release_download));
    http.Get("/portal", bind_plain(s, portal));
}

}  // namespace lumvale::server

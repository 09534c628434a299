/*
 * Pings candidate server addresses one after another until one gives a readable answer, then
 * brings the configuration in line with what that server announced. may_replace is the gate for
 * stored alternates, announced alternates and the announced canonical address alike, and it judges
 * each against the address configured at the start. Changes are gathered in a copy of `conf` and
 * saved at most once, after the canonical address has had its own ping. When no candidate answers,
 * neither `conf` nor the store is touched.
 */
#include "engine/connect.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <exception>

#include "base/errors.h"
#include "base/quote.h"
#include "diag/log.h"
#include "engine/operator_slots.h"
#include "engine/store.h"

namespace lumvale {

namespace {

std::string text_of(const nlohmann::json& conf, const char* key) {
    auto it = conf.find(key);
    return it != conf.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string lower_ascii(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool has_scheme(const std::string& lowered, std::string_view scheme) {
    return lowered.size() > scheme.size() && lowered.compare(0, scheme.size(), scheme) == 0;
}

std::vector<std::string> usable(const std::string& configured, const std::vector<std::string>& addresses) {
    std::vector<std::string> out;
    for (const auto& a : addresses)
        if (may_replace(configured, a)) out.push_back(a);
    return out;
}

}  // namespace

bool may_replace(const std::string& configured, const std::string& address) {
    const std::string a = lower_ascii(address);
    if (has_scheme(a, "https://")) return true;
    return has_scheme(a, "http://") && !has_scheme(lower_ascii(configured), "https://");
}

std::pair<Api, PingAnswer> _connect(const Store& store, nlohmann::json& conf, const ApiTimeouts& timeouts) {
    const std::string configured = text_of(conf, "server");
    std::vector<std::string> candidates;
    if (!configured.empty()) candidates.push_back(configured);
    if (auto it = conf.find("server_alts"); it != conf.end() && it->is_array()) {
        // Stored by an older version or by hand, an alternate may still be
        // of a kind this version never adopts.
        for (const auto& a : *it) {
            if (a.is_string() && may_replace(configured, a.get<std::string>()))
                candidates.push_back(a.get<std::string>());
        }
    }
    log.info("connect: trying %d URL(s): %s", candidates.size(), fmt::format("{}", fmt::join(candidates, ", ")));

    const std::string token = text_of(conf, "token");
    std::vector<std::string> tried;
    std::exception_ptr last_error;
    for (const auto& raw : candidates) {
        std::string url = strip_trailing_slashes(raw);
        if (url.empty() || std::find(tried.begin(), tried.end(), url) != tried.end()) continue;
        tried.push_back(url);
        Api api(nlohmann::json{{"server", url}, {"token", token}}, timeouts);
        nlohmann::json answer;
        PingAnswer ping;
        try {
            answer = api.ping(15);
            // Read inside the try, so a RequestError for a malformed answer moves on to the next
            // candidate just like a failed ping.
            ping = read_ping_answer(answer, url);
        } catch (const RequestError& e) {
            log.warning("connect: %s did not answer: %s", url, e.what());
            last_error = std::current_exception();
            continue;
        }
        log.info("connect: ping OK at %s (user=%s, admin=%s)", url, ping.username, ping.is_admin_text);
        if (!ping.diag_request.empty()) {
            REQUESTED_DIAG.set(ping.diag_request);
            log.info("connect: operator requested diagnostic %s", quote_text(ping.diag_request));
        }
        const std::vector<std::string> alts = usable(configured, ping.alts);
        const std::string canonical = may_replace(configured, ping.canonical) ? ping.canonical : std::string();

        nlohmann::json next = conf;
        bool changed = false;
        if (url != strip_trailing_slashes(text_of(conf, "server"))) {
            next["server"] = url;
            changed = true;
        }
        // A missing list counts as an empty one, so a server that announces no alternates causes
        // no write.
        nlohmann::json stored = conf.contains("server_alts") ? conf["server_alts"] : nlohmann::json::array();
        if (stored != nlohmann::json(alts)) {
            next["server_alts"] = alts;
            changed = true;
        }
        Api chosen = api;
        // Compared with `next`, which already holds a failover address: if the answering address
        // is the canonical one, it isn't pinged again.
        if (!canonical.empty() && canonical != strip_trailing_slashes(text_of(next, "server"))) {
            Api canon(nlohmann::json{{"server", canonical}, {"token", token}}, timeouts);
            try {
                // The canonical address must answer a ping itself before it is adopted; on a
                // RequestError the address that answered stays in use.
                canon.ping(15);
                next["server"] = canonical;
                changed = true;
                chosen = canon;
            } catch (const RequestError& e) {
                log.warning("connect: %s did not answer: %s", canonical, e.what());
            }
        }
        if (changed) {
            try {
                store.save_conf(next);
            } catch (...) {
                // The new address is used for this pass; saving it is retried next time.
            }
            conf = next;
        }
        return {chosen, ping};
    }
    if (last_error) std::rethrow_exception(last_error);
    throw RequestError("no server URL configured");
}

}  // namespace lumvale

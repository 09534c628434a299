#include "engine/connect.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "base/errors.h"
#include "base/quote.h"
#include "diag/log.h"
#include "engine/operator_slots.h"
#include "engine/store.h"

namespace lumvale {

std::string strip_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

namespace {

std::string text_of(const nlohmann::json& conf, const char* key) {
    auto it = conf.find(key);
    return it != conf.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<std::string> url_list(const nlohmann::json& v) {
    std::vector<std::string> out;
    if (!v.is_array()) return out;
    for (const auto& item : v) {
        if (!item.is_string()) continue;
        std::string u = strip_trailing_slashes(item.get<std::string>());
        if (!u.empty()) out.push_back(u);
    }
    return out;
}

std::string display(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_null()) return "None";
    return v.dump();
}

}  // namespace

std::pair<Api, nlohmann::json> _connect(const Store& store, nlohmann::json& conf, const ApiTimeouts& timeouts) {
    std::vector<std::string> candidates;
    if (auto s = text_of(conf, "server"); !s.empty()) candidates.push_back(s);
    if (auto it = conf.find("server_alts"); it != conf.end() && it->is_array()) {
        for (const auto& a : *it) {
            if (a.is_string() && !a.get<std::string>().empty()) candidates.push_back(a.get<std::string>());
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
        try {
            answer = api.ping(15);
        } catch (const RequestError& e) {
            log.warning("connect: %s did not answer: %s", url, e.what());
            last_error = std::current_exception();
            continue;
        }
        log.info("connect: ping OK at %s (user=%s, admin=%s)", url, display(answer.value("username", nlohmann::json())),
                 display(answer.value("is_admin", nlohmann::json(false))));
        if (auto dr = answer.find("diag_request"); dr != answer.end() && !dr->is_null()) {
            std::string request = display(*dr);
            if (!request.empty()) {
                // Cut to 200 code points, never in the middle of a character.
                std::size_t count = 0, i = 0;
                while (i < request.size() && count < 200) {
                    unsigned char c = static_cast<unsigned char>(request[i]);
                    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
                    ++count;
                }
                request = request.substr(0, std::min(i, request.size()));
                REQUESTED_DIAG.set(request);
                log.info("connect: operator requested diagnostic %s", quote_text(request));
            }
        }

        std::vector<std::string> alts;
        std::string canonical;
        if (auto su = answer.find("server_urls"); su != answer.end() && su->is_object()) {
            if (auto a = su->find("alts"); a != su->end()) alts = url_list(*a);
            if (auto c = su->find("canonical"); c != su->end() && c->is_string()) {
                canonical = strip_trailing_slashes(c->get<std::string>());
            }
        }

        nlohmann::json next = conf;
        bool changed = false;
        if (url != strip_trailing_slashes(text_of(conf, "server"))) {
            next["server"] = url;
            changed = true;
        }
        nlohmann::json stored = conf.contains("server_alts") ? conf["server_alts"] : nlohmann::json::array();
        if (stored != nlohmann::json(alts)) {
            next["server_alts"] = alts;
            changed = true;
        }
        Api chosen = api;
        if (!canonical.empty() && canonical != strip_trailing_slashes(text_of(next, "server"))) {
            Api canon(nlohmann::json{{"server", canonical}, {"token", token}}, timeouts);
            try {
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
        return {chosen, answer};
    }
    if (last_error) std::rethrow_exception(last_error);
    throw RequestError("no server URL configured");
}

}  // namespace lumvale

/*
 * Keeps the server's addresses in two rows of the settings table: the canonical one as plain text,
 * the others as a JSON array. Addresses are checked and trimmed when written, not when read.
 */
#include "server/settings.h"

#include <nlohmann/json.hpp>

#include "server/api_error.h"

namespace lumvale::server {

namespace {

std::string checked_url(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    bool http = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
    if (!http || url.find_first_of(" \t\r\n") != std::string::npos) {
        throw ApiError(400, "not an http(s) address: " + url);
    }
    return url;
}

}  // namespace

ServerUrls Settings::server_urls() {
    auto db = db_.reader();
    ServerUrls urls;
    auto q = db->query("SELECT key, value FROM settings WHERE key IN ('canonical_url', 'alt_urls')");
    while (q.step()) {
        if (q.text(0) == "canonical_url") {
            urls.canonical = q.text(1);
        } else {
            // With exceptions off, malformed JSON gives a discarded value, which is no array, so
            // alts stays empty.
            auto list = nlohmann::json::parse(q.text(1), nullptr, false);
            if (list.is_array()) {
                for (auto& u : list) {
                    if (u.is_string()) urls.alts.push_back(u.get<std::string>());
                }
            }
        }
    }
    return urls;
}

void Settings::set_server_urls(const ServerUrls& urls) {
    // An empty canonical clears the setting, but an empty entry in alts throws. Checking before
    // any write leaves the stored addresses untouched when one is bad.
    std::string canonical = urls.canonical.empty() ? "" : checked_url(urls.canonical);
    nlohmann::json alts = nlohmann::json::array();
    for (const auto& a : urls.alts) alts.push_back(checked_url(a));
    auto db = db_.writer();
    Transaction tx(*db);
    const char* upsert =
        "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = excluded.value";
    db->query(upsert).bind_all("canonical_url", canonical).run();
    db->query(upsert).bind_all("alt_urls", alts.dump()).run();
    tx.commit();
}

}  // namespace lumvale::server

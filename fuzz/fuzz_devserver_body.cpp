// The reference server's request bodies (link, journal push, report,
// update status) and an upload's metadata (If-Match, ?expected_sha,
// ?mtime). Whatever a client sends becomes the typed request or the
// server's 4xx answer; no other failure may come out of reading it.
//
// Input: the body; its first three lines are also read as If-Match,
// expected_sha and mtime.
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "server/api_error.h"
#include "server/intake.h"
#include "server/request_bodies.h"
#include "server/upload_meta.h"

using namespace lumvale::server;

namespace {

// Runs `read`; true when it gave its request, false on a 4xx refusal.
bool gives_request_or_4xx(const std::function<void()>& read) {
    try {
        read();
        return true;
    } catch (const ApiError& e) {
        fuzz_check(e.status() >= 400 && e.status() < 500);
        fuzz_check(e.body().contains("detail") && e.body()["detail"].is_string());
        return false;
    }
}

bool is_lower_hex_digest(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

void check_bodies(std::string_view text) {
    nlohmann::json body;
    if (!gives_request_or_4xx([&] { body = parse_json_body(text); })) return;

    LinkRequest link;
    if (gives_request_or_4xx([&] { link = parse_link_request(body); })) {
        // The typed request says what the body said.
        const nlohmann::json again = {{"email", link.email},
                                      {"password", link.password},
                                      {"otp", link.otp},
                                      {"machine_name", link.machine_name},
                                      {"machine_id", link.machine_id}};
        const LinkRequest twice = parse_link_request(parse_json_body(again.dump()));
        fuzz_check(twice.email == link.email && twice.password == link.password && twice.otp == link.otp &&
                   twice.machine_name == link.machine_name && twice.machine_id == link.machine_id);
    }

    gives_request_or_4xx([&] {
        const nlohmann::json& events = logs_events(body);
        const auto records = parse_events(events, EVENTS_PER_UPLOAD);
        fuzz_check(records.size() == events.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            const auto& e = records[i];
            if (e.ts) fuzz_check(!std::isnan(*e.ts));
            if (e.detail) fuzz_check(parse_json_body(*e.detail) == events[i]["detail"]);
        }
    });

    gives_request_or_4xx([&] {
        const ReportFields report = parse_report(body);
        fuzz_check(!report.screenshot || body["screenshot"].is_string());
    });

    gives_request_or_4xx([&] { fuzz_check(!parse_update_status(body).empty()); });
}

void check_upload_meta(std::string_view text) {
    std::optional<std::string> lines[3];
    std::size_t start = 0;
    for (auto& line : lines) {
        if (start > text.size()) break;
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        line = std::string(text.substr(start, end - start));
        start = end + 1;
    }
    gives_request_or_4xx([&] {
        const auto base = upload_base_of(lines[0], lines[1]);
        if (base) fuzz_check(is_lower_hex_digest(*base));
        if (!lines[0] && !lines[1]) fuzz_check(!base);
    });
    gives_request_or_4xx([&] {
        const double mtime = upload_mtime_of(lines[2].value_or(""), 1700000000.0);
        fuzz_check(std::isfinite(mtime));
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_bodies(text);
    check_upload_meta(text);
    return 0;
}

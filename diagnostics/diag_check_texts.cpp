/*
 * Turns gathered data into the plain text an operator reads. Each public function builds one
 * result from its arguments alone, apart from the local time zone used by stamp_text. The list
 * texts share a pattern: a heading with counts, then one indented line per entry, joined by a line
 * break placed before each entry so the text has none at its end.
 */
#include "diagnostics/diag_check_texts.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "base/quote.h"
#include "base/utf8.h"

namespace lumvale {

namespace {

const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Counts characters, not bytes, so a multi-byte character is not split.
std::string cut(std::string_view text, std::size_t chars) { return std::string(first_characters(text, chars)); }

std::string size_line(const ScanEntry& f) {
    // The unit is 1048576 bytes: a size of 1572864 prints as 1.5, right-aligned in nine columns so
    // the figures line up.
    return fmt::sprintf("  %9.1f MB  %s", static_cast<double>(f.size) / 1048576.0, quote_text(f.relpath));
}

// The event's fields may be anything a writer put there; the line never fails.
std::string event_line(const nlohmann::json& e, const std::function<std::string(double)>& local_stamp) {
    // A missing or non-numeric time falls back to 0, and so shows as the start of the epoch in
    // local time.
    double ts = 0;
    if (e.contains("ts") && e["ts"].is_number()) ts = e["ts"].get<double>();
    std::string level = "info";
    if (e.contains("level") && !e["level"].is_null()) {
        // A value that is not a string is shown as its JSON text, so a level of 3 prints as 3.
        level = e["level"].is_string() ? e["level"].get<std::string>() : e["level"].dump();
    }
    std::string message;
    if (e.contains("message") && !e["message"].is_null()) {
        message = e["message"].is_string() ? e["message"].get<std::string>() : e["message"].dump();
    }
    return fmt::format("  {} [{:<5}] {}", local_stamp(ts), level, cut(message, EVENT_MESSAGE_CHARS));
}

}  // namespace

std::string epoch_text(double t) {
    std::string s = fmt::format("{}", t);
    // A whole number formats without a fraction and gets one here. 0.5 has a point and 1e+20 an
    // exponent, so both stay as they are; the n catches nan and inf, which must not become
    // "nan.0".
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

std::string selfcheck_text(const std::optional<std::string>& report) {
    if (!report || report->empty()) return NO_SELFCHECK_TEXT;
    return "sync self-check (from last sync):\n" + *report;
}

// `limit` appears only in the heading. The lines are printed as given, so the caller must have cut
// the list already.
std::string scan_sample_text(const std::vector<ScanSampleLine>& lines, bool more, int limit) {
    std::string out = fmt::sprintf("local scan sample (first %d files): path | sha256[:12] | size | mtime", limit);
    for (const auto& l : lines) {
        out += fmt::sprintf("\n  %s | %s | %d | %s", quote_text(l.relpath), l.digest, l.size, epoch_text(l.mtime));
    }
    if (more) out += "\n  \u2026 (truncated)";
    return out;
}

std::string state_text(const SyncState& state) {
    // Three states: no value yet, true and false. Testing the optional alone would show a failed
    // sync as True.
    const std::string last_ok = !state.last_ok ? "None" : (*state.last_ok ? "True" : "False");
    const std::string fail_count = state.fail_count ? std::to_string(*state.fail_count) : "None";
    // The error is cut before it is quoted, so the limit counts its own characters and an escape
    // is not cut in half. A missing error shows as a quoted empty text.
    return fmt::sprintf("state: tracked_files=%d last_rev=%d last_ok=%s last_err=%s fail_count=%s", state.files.size(),
                        state.last_rev, last_ok, quote_text(cut(state.last_err.value_or(""), STATE_ERR_CHARS)),
                        fail_count);
}

std::string config_text(const nlohmann::json& conf) {
    // Picked one by one: whatever else the file holds (a key, a token a
    // future version keeps there) never reaches the operator.
    nlohmann::ordered_json picked = nlohmann::ordered_json::object();
    // ordered_json keeps this order in the output. A key the file lacks, or a configuration that
    // is not an object, gives null, so the operator sees the same keys each time.
    for (const char* key :
         {"root", "interval", "bw_limit_kbps", "bw_up_limit_kbps", "bw_down_limit_kbps", "sync_workers", "online_only"}) {
        picked[key] = conf.is_object() && conf.contains(key) ? nlohmann::ordered_json(conf[key]) : nullptr;
    }
    std::string server;
    if (conf.is_object() && conf.contains("server") && !conf["server"].is_null()) {
        server = conf["server"].is_string() ? conf["server"].get<std::string>() : conf["server"].dump();
    }
    picked["server"] = cut(server, CONFIG_SERVER_CHARS);
    // Non-ASCII characters are written as escapes, and bytes that are not valid UTF-8 are replaced
    // instead of making dump() throw.
    return "config (secrets omitted):\n" +
           picked.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

std::string disk_text(const std::string& root, double free_bytes, double total_bytes) {
    // Decimal gigabytes, so 250000000000 bytes print as 250.0, unlike the binary unit used for
    // file sizes.
    return fmt::sprintf("disk for %s: free=%.1f GB / total=%.1f GB", quote_text(root), free_bytes / 1e9,
                        total_bytes / 1e9);
}

std::string stamp_text(double epoch_seconds) {
    // floor rounds down for times before the epoch too: -0.5 becomes -1, where a plain cast would
    // give 0.
    std::time_t t = static_cast<std::time_t>(std::floor(epoch_seconds));
    std::tm local{};
    localtime_r(&t, &local);
    return fmt::format("{:02d} {} {:02d}:{:02d}:{:02d}", local.tm_mday, MONTHS[local.tm_mon % 12], local.tm_hour,
                       local.tm_min, local.tm_sec);
}

std::string errors_text(const std::vector<nlohmann::json>& events, int limit,
                        const std::function<std::string(double)>& local_stamp) {
    if (events.empty()) return NO_EVENTS_TEXT;
    const auto stamp = local_stamp ? local_stamp : std::function<std::string(double)>(stamp_text);
    // A negative limit counts as 0 before the cast, which would otherwise turn it into a huge
    // number.
    const std::size_t shown = std::min<std::size_t>(events.size(), static_cast<std::size_t>(std::max(limit, 0)));
    std::string out = fmt::sprintf("recent activity (last %d of %d events):", shown, events.size());
    // Shows the newest entries, still oldest first: with 30 events and a limit of 25 it starts at
    // index 5.
    for (std::size_t i = events.size() - shown; i < events.size(); ++i) out += "\n" + event_line(events[i], stamp);
    return out;
}

void sort_largest_first(std::vector<ScanEntry>& files) {
    std::sort(files.begin(), files.end(), [](const ScanEntry& a, const ScanEntry& b) {
        if (a.size != b.size) return a.size > b.size;
        // The tie on path makes the order the same for the same files, whatever order the scan
        // found them in.
        return a.relpath > b.relpath;
    });
}

// Takes its own copy of the list, since the sort below reorders it. The comparison must stay the
// same as in sort_largest_first, or the two listings would order equal files differently.
std::string largest_text(std::vector<ScanEntry> files, int limit) {
    const std::size_t total = files.size();
    const std::size_t shown = std::min<std::size_t>(total, static_cast<std::size_t>(std::max(limit, 0)));
    // Only the shown ones need their order.
    std::partial_sort(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(shown), files.end(),
                      [](const ScanEntry& a, const ScanEntry& b) {
                          if (a.size != b.size) return a.size > b.size;
                          return a.relpath > b.relpath;
                      });
    std::string out = fmt::sprintf("largest %d files (of %d total) in the sync folder:", shown, total);
    for (std::size_t i = 0; i < shown; ++i) out += "\n" + size_line(files[i]);
    return out;
}

std::string pending_text(const std::vector<ScanEntry>& files, const FileMap& stored, int limit) {
    std::vector<ScanEntry> pending;
    for (const auto& f : files) {
        const auto it = stored.find(f.relpath);
        // The missing record is tested first, because the end iterator must not be read.
        if (it == stored.end() || it->second.size != f.size) pending.push_back(f);
    }
    sort_largest_first(pending);
    const std::size_t shown = std::min<std::size_t>(pending.size(), static_cast<std::size_t>(std::max(limit, 0)));
    std::string out =
        fmt::sprintf("files that look unsynced (new or size-changed vs the sync record): %d of %d local files",
                     pending.size(), files.size());
    for (std::size_t i = 0; i < shown; ++i) out += "\n" + size_line(pending[i]);
    // The heading gives the full count while the list stops at the limit: 23 pending files with a
    // limit of 20 end in "(3 more)".
    if (pending.size() > shown) out += fmt::sprintf("\n  \u2026 (%d more)", pending.size() - shown);
    return out;
}

}  // namespace lumvale

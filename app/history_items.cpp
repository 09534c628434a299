/*
 * Builds the rows of the activity list from raw journal events and words each row. history_items
 * comes first: it turns the events newest first, folds neighbouring repeats and cuts the list to
 * its limit, and the text functions then work on single items. Nothing is kept between calls, so
 * the caller holds the set of opened rows, keyed by expansion_id. history_signature looks rows up
 * under that same key, so a change to the key affects both.
 */
#include "app/history_items.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "app/palette.h"

namespace lumvale {
namespace {

using nlohmann::json;

// Journal lines come from every process and every version: a field of the
// wrong type counts as absent rather than failing the whole list.
std::string text_field(const json& ev, const char* key, const char* fallback) {
    auto it = ev.find(key);
    if (it == ev.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}

// An event without a usable time gets 0, the start of the epoch. It keeps its place in the list,
// since nothing here sorts by time.
double ts_field(const json& ev) {
    auto it = ev.find("ts");
    if (it == ev.end() || !it->is_number()) return 0;
    return it->get<double>();
}

std::string lower(std::string_view s) {
    std::string out(s);
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // of non-ASCII text can be where char is signed.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string upper(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

}  // namespace

std::string local_time_text(double epoch, const char* format) {
    // The cast drops the fraction, so 12.9 is shown as second 12.
    std::time_t t = static_cast<std::time_t>(epoch);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[64];
    // strftime returns 0 when the text does not fit the buffer, and the result is then an empty
    // string.
    std::size_t n = std::strftime(buf, sizeof buf, format, &local);
    return std::string(buf, n);
}

HistoryList history_items(const std::vector<json>& events) {
    struct Ev {
        double ts;
        std::string level;
        std::string message;
        json files;
    };
    std::vector<Ev> newest_first;
    newest_first.reserve(events.size());
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        // Skipped before runs are compared, so a stray line between two equal events does not
        // split their run.
        if (!it->is_object()) continue;
        auto f = it->find("files");
        newest_first.push_back({ts_field(*it), text_field(*it, "level", "info"), text_field(*it, "message", ""),
                                (f != it->end() && f->is_array()) ? *f : json::array()});
    }

    std::vector<HistoryItem> items;
    std::size_t i = 0;
    while (i < newest_first.size()) {
        // [i, j) is the run of neighbours with the same level and message; times and files are not
        // compared. The same message with another event in between starts a new run.
        std::size_t j = i + 1;
        while (j < newest_first.size() && newest_first[j].level == newest_first[i].level &&
               newest_first[j].message == newest_first[i].message)
            ++j;
        const std::size_t run = j - i;
        // With the fold at 4, three equal events stay three "one" items and four become a single
        // "many". A folded item leaves `files` empty, so the events' file lists are not carried
        // over.
        if (run >= HISTORY_RUN_FOLD) {
            HistoryItem item;
            item.kind = "many";
            item.level = newest_first[i].level;
            item.message = newest_first[i].message;
            item.ts = newest_first[i].ts;
            // The events are newest first, so the last one of the run is the oldest.
            item.oldest_ts = newest_first[j - 1].ts;
            item.count = static_cast<int>(run);
            for (std::size_t k = i; k < j; ++k) item.run_ts.push_back(newest_first[k].ts);
            items.push_back(std::move(item));
        } else {
            for (std::size_t k = i; k < j; ++k) {
                HistoryItem item;
                item.kind = "one";
                item.level = newest_first[k].level;
                item.message = newest_first[k].message;
                item.ts = item.oldest_ts = newest_first[k].ts;
                item.files = newest_first[k].files;
                items.push_back(std::move(item));
            }
        }
        i = j;
    }

    HistoryList list;
    // The limit counts items, not events: a run of 100 takes one place, and 62 items leave 2
    // hidden.
    if (items.size() > HISTORY_SHOWN_MAX) {
        list.hidden = items.size() - HISTORY_SHOWN_MAX;
        items.resize(HISTORY_SHOWN_MAX);
    }
    list.shown = std::move(items);
    return list;
}

std::string item_id(const HistoryItem& item) { return json(item.ts).dump(); }

std::string expansion_id(const HistoryItem& item) {
    return item.kind == "many" ? "grp:" + item_id(item) : item_id(item);
}

json history_signature(const HistoryList& list, const std::set<std::string>& expanded, bool card_active) {
    json items = json::array();
    for (const auto& item : list.shown) {
        // A run that grows changes its count even if the newest time stays the same. The last
        // value records whether the row is open, so toggling it also changes the signature.
        items.push_back({item.kind, item.level, item.message, item.kind == "many" ? item.count : 1, item_id(item),
                         expanded.count(expansion_id(item)) > 0});
    }
    return {items, list.hidden, card_active};
}

std::string item_time_text(const HistoryItem& item, const TimeFormatter& fmt_time) {
    return fmt_time(item.ts, "%H:%M:%S");
}

std::string item_message_text(const HistoryItem& item, const TimeFormatter& fmt_time) {
    if (item.kind != "many") return item.message;
    return fmt::sprintf("%s  ·  ×%d (%s–%s)", item.message, item.count, fmt_time(item.oldest_ts, "%H:%M"),
                        fmt_time(item.ts, "%H:%M"));
}

std::string expand_button_text(const HistoryItem& item, bool expanded) {
    if (item.kind == "many") return expanded ? "Hide ▲" : fmt::sprintf("Show all %d ▾", item.count);
    // Checked before `expanded`, so a row without files has no button even if its key is in the
    // opened set.
    if (item.files.empty()) return "";
    if (expanded) return "Hide files ▲";
    const auto n = item.files.size();
    // fmt takes the integer's size from the argument's type, so %d is right for a size_t here,
    // unlike in C's printf.
    return fmt::sprintf("See %d file%s ▾", n, n == 1 ? "" : "s");
}

std::string hidden_line_text(std::size_t hidden) {
    if (hidden == 0) return "";
    return fmt::sprintf("+%d older event%s — see the web portal for full history", hidden, hidden == 1 ? "" : "s");
}

// The level must be exactly "error", while the message is searched in any case: "Ransomware
// suspected" matches.
bool shows_warning_marker(std::string_view level, std::string_view message) {
    return level == "error" && lower(message).find("ransomware") != std::string::npos;
}

LevelBadge level_badge(const std::string& level) {
    if (level == "ok") return {upper(level), C_OK, "#e7f6ee"};
    if (level == "warn") return {upper(level), C_WARN, "#fdf0e2"};
    if (level == "error") return {upper(level), C_DANGER, "#fdecec"};
    // An unknown level keeps its own name in the info colours: "debug" reads "DEBUG".
    return {upper(level), C_INDIGO, "#eef0ff"};
}

}  // namespace lumvale

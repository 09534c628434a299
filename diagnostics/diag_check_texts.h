// The result texts of the operator's named checks, built from data the
// checks gathered (diag_checks.h does the reading). Pure: no disk, no clock.
//
// Paths and texts from the folder are shown quoted with escapes
// (quote_text), so a file name can neither break a line of the result nor
// pass for another line. A missing value prints as "None".
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/file_record.h"
#include "engine/scan.h"
#include "engine/state.h"

namespace lumvale {

inline constexpr int SCAN_SAMPLE_FILES = 25;
inline constexpr int LARGEST_FILES = 15;
inline constexpr int PENDING_FILES = 20;
inline constexpr int RECENT_EVENTS = 25;
inline constexpr std::size_t EVENT_MESSAGE_CHARS = 200;
inline constexpr std::size_t STATE_ERR_CHARS = 200;
inline constexpr std::size_t CONFIG_SERVER_CHARS = 120;

inline constexpr const char* NO_SELFCHECK_TEXT = "no self-check recorded yet \u2014 the last sync had few/no uploads.";
inline constexpr const char* NO_EVENTS_TEXT = "no recent activity events recorded.";

// One listed file of the "scan" sample: the digest's first 12 hex digits,
// or "ERR:<why>" when the file could not be read.
struct ScanSampleLine {
    std::string relpath;
    std::string digest;
    std::int64_t size = 0;
    double mtime = 0;
};

// An epoch time the way the sample prints it: the shortest text that reads
// back as the same number, always with a fraction ("1700000000.0").
std::string epoch_text(double t);

std::string selfcheck_text(const std::optional<std::string>& report);

// `lines` holds at most `limit` files; `more` says a further file exists.
std::string scan_sample_text(const std::vector<ScanSampleLine>& lines, bool more, int limit = SCAN_SAMPLE_FILES);

std::string state_text(const SyncState& state);

// The chosen keys of the application configuration; never a token or key.
std::string config_text(const nlohmann::json& conf);

std::string disk_text(const std::string& root, double free_bytes, double total_bytes);

// `events` oldest first; `local_stamp` gives "%d %b %H:%M:%S" of an epoch
// time in local time (stamp_text by default).
std::string errors_text(const std::vector<nlohmann::json>& events, int limit = RECENT_EVENTS,
                        const std::function<std::string(double)>& local_stamp = {});

// "17 Dec 06:05:09" in the process's local time zone, English month names
// whatever the locale.
std::string stamp_text(double epoch_seconds);

// Largest first, equal sizes by path descending.
void sort_largest_first(std::vector<ScanEntry>& files);

std::string largest_text(std::vector<ScanEntry> files, int limit = LARGEST_FILES);

// A local file is pending when the stored files have no record of it or a
// record of another size.
std::string pending_text(const std::vector<ScanEntry>& files, const FileMap& stored, int limit = PENDING_FILES);

}  // namespace lumvale

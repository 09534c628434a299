// The event journal of a folder: ".lumvale/events.jsonl", one JSON object per
// line, oldest first, shared by every process that works on the folder and
// pushed to the server so the operator sees each computer's activity.
//
// An event: `ts` (epoch seconds), `level` ("info", "ok" for the heartbeat,
// "error"), `message` (the line shown to the user), `sent` (already
// uploaded) and, behind a summary line, `files` (at most 400 detail items).
//
// Every operation is best effort: I/O failures are ignored and no journal
// operation ever fails a pass.
//
// Several processes share the file. Appends are single write() calls with
// O_APPEND under a shared flock, so lines never interleave and appenders
// never wait for each other. A rewrite takes the exclusive flock, reads the
// journal again, and renames the new file over it before letting go; an
// appender that opened the old file while the rewrite held the lock notices
// the replacement once it gets its lock and writes to the new file. So an
// event appended by any process while a push uploads or rewrites is kept.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "engine/store.h"

namespace lumvale {

inline constexpr const char* EVENTS_FILE = "events.jsonl";
// Temporary names of journal rewrites (atomic writes).
inline constexpr std::string_view EVENTS_TEMP_PREFIX = ".events-";
inline constexpr double EVENTS_MAX_AGE = 86400;     // seconds an event is kept
inline constexpr std::size_t EVENTS_MAX = 1000;     // newest events kept
inline constexpr std::size_t EVENT_FILES_MAX = 400;  // detail items of one event
inline constexpr std::size_t EVENTS_PUSH_MAX = 500;  // newest unsent events uploaded per push
inline constexpr double HEARTBEAT_MIN_INTERVAL = 600;

std::filesystem::path events_path(const Store& store);

// Adds one event with `ts` now and `sent` false; `files` (a JSON list of
// detail items, see actions_detail) only when non-empty, cut to its first
// 400 items. Creates the state directory when missing. Never fails.
void append_event(const Store& store, std::string_view level, std::string_view message,
                  const nlohmann::json& files = nullptr, const Clock& clock = system_clock());

// Appends `message` at level "ok" unless the newest event is already this
// heartbeat and less than `min_interval` seconds old. Never fails.
void append_heartbeat(const Store& store, std::string_view message,
                      double min_interval = HEARTBEAT_MIN_INTERVAL,
                      const Clock& clock = system_clock());

// The events of the last 24 hours, at most the newest 1000, oldest first.
// Blank lines, lines that are not a JSON object and an unreadable journal
// give nothing; an event without a numeric `ts` counts as infinitely old.
std::vector<nlohmann::json> load_events(const Store& store, const Clock& clock = system_clock());

// Replaces the journal by the given events. Never fails.
void _rewrite_events(const Store& store, const std::vector<nlohmann::json>& events);

// Sends one batch of log items to the server (Api::upload_logs); any
// exception means the upload failed.
using UploadLogs = std::function<void(const nlohmann::json& items)>;

// Uploads the newest 500 unsent events (items with `ts`, `level`, `message`
// and `detail`, the event's `files` or null) and, when that succeeded, marks
// every unsent event sent, also those beyond the 500. In every case the
// journal is then pruned to 24 hours and 1000 events. Never fails; a failed
// upload leaves the events unsent for the next push.
void push_events(const Store& store, const UploadLogs& upload_logs,
                 const Clock& clock = system_clock());

}  // namespace lumvale

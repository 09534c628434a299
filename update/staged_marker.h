// The staged-update marker ~/.lumvale-update-staged.json: the one place that
// says whether a newer build waits, read by the window, the tray and the
// applying code of any process.
//
//   {"version": "3.18.0", "payload": "/home/u/.lumvale-update-stage/lumenvale/Lumenvale",
//    "staged_at": 1700000000}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/conf/home_paths.h"

namespace lumvale {

struct StagedUpdate {
    std::string version;     // dotted
    std::string payload;     // absolute path of what is installed
    std::int64_t staged_at = 0;  // epoch seconds; 0 when the marker lacks it
};

// `_write_staged_marker`: the three fields through "<marker>.tmp" and one
// rename, so a reader in another process sees the old marker or the new
// one. IoError when it cannot be written.
void _write_staged_marker(const HomePaths& paths, const std::string& version, const std::string& payload,
                          std::int64_t staged_at);

// `_read_staged_update`: the marker, or nothing when it is missing or not a
// JSON object, when its version is not newer than `running_version`, or when
// its payload is empty, not an absolute path inside the stage directory
// (without ".." steps) or gone from disk. An invalid marker is left in place.
// Never fails.
std::optional<StagedUpdate> _read_staged_update(const HomePaths& paths, std::string_view running_version);
std::optional<StagedUpdate> _read_staged_update();  // this user's, against APP_VERSION

// `_clear_staged_update`: deletes the marker and the stage directory tree;
// errors ignored.
void _clear_staged_update(const HomePaths& paths);

}  // namespace lumvale

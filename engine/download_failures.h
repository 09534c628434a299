// Downloads the server keeps failing to serve: after MAX_DL_FAILS failures
// of the same content a file is skipped for DL_RETRY_AFTER seconds, so one
// broken file cannot hold every pass hostage. A new content hash on the
// server retries it at once.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/action.h"
#include "engine/manifest_entry.h"

namespace lumvale {

inline constexpr int MAX_DL_FAILS = 5;
inline constexpr double DL_RETRY_AFTER = 3600;

struct DlFailure {
    std::int64_t n = 0;              // consecutive failed downloads
    std::optional<std::string> sha;  // content advertised at the last failure
    double ts = 0;                   // epoch seconds of the last failure
};

// A failure record from either stored form: {n, sha, ts}, or an older
// client's bare count (or nothing).
DlFailure _dl_fail_entry(const nlohmann::json& v);

// True when the download of `entry` is to be skipped now.
bool download_is_stuck(const DlFailure& f, const RemoteEntry& entry, double now);

// Removes the stuck downloads from `plan` and returns their paths.
std::set<std::string> skip_stuck_downloads(Plan& plan, const nlohmann::json& dl_fails, double now);

// After a pass: failed downloads count one more failure of the advertised
// content, successful ones lose their record.
void update_download_failures(nlohmann::json& dl_fails, const Plan& plan, const std::set<std::string>& failed,
                              double now);

}  // namespace lumvale

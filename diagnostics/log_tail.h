// The tails of the three roles' encrypted logs that travel in a report.
//
// The device never opens its logs: a tail is ciphertext lines as written.
// An enveloped file (first line "LVDIAGv2 ...") keeps that line in front of
// its tail, since the server needs it to open the entries. Files are read
// by seeking to the tail, never as a whole, and only the current file of
// each role is sent (rotated backups stay on the device).
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace lumvale {

inline constexpr std::uint64_t LOG_TAIL_LIMIT = 200000;       // every report but "live"
inline constexpr std::uint64_t LIVE_LOG_TAIL_LIMIT = 60000;   // the heartbeat

// At most `limit` bytes of entries from the end of the file: the whole file
// (after an envelope line) when it fits, otherwise from `limit` bytes
// before the end with the text up to and including the next line feed
// dropped, so the tail starts on a whole line. Bytes are decoded as UTF-8
// with invalid sequences replaced; empty lines are dropped; lines are split
// at line feeds only and joined by line feeds. An envelope line comes first,
// followed by a line feed, even when no entry follows. Any failure gives "".
std::string _read_log_cipher(const std::filesystem::path& path, std::uint64_t limit = LOG_TAIL_LIMIT);

// [{"role": ..., "cipher": ...}] for "app", "tray" and "sync" in this order,
// leaving out a role whose file is missing or whose tail is blank.
nlohmann::json _collect_diag_logs(std::uint64_t limit, const std::filesystem::path& diag_dir);

}  // namespace lumvale

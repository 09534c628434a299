// Relative paths, ignore rules, content hashes and conflict-copy names.
//
// Every path the engine handles is a relative path inside the sync root in
// one canonical form: "/"-separated, no leading or trailing "/", Unicode NFC.
// It is the key of every file in every map, file and request.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sha256_digest.h"

namespace lumvale {

inline constexpr std::size_t CHUNK = 1048576;  // block size of hashing and transfers
inline constexpr const char* RW = "rw";
inline constexpr const char* RO = "ro";
inline constexpr const char* CONF_DIR = ".lumvale";

// Prefix of the temporary file a download streams into before its rename.
// Only names made by download_temp_name() are temporaries: one found by a
// pass is a leftover of a process that died mid-download and is removed. A
// user's own file that merely starts with the prefix is synced like any other.
inline constexpr std::string_view DOWNLOAD_TEMP_PREFIX = ".lumvale-dl-";

// Names never synced, compared exactly.
inline constexpr std::string_view IGNORE_NAMES[] = {".DS_Store", "Thumbs.db", ".lumvale",
                                                    "desktop.ini"};
// Name prefixes never synced (office lock files), case matters.
inline constexpr std::string_view IGNORE_PREFIXES[] = {"~$"};
// Name endings never synced, compared on the lower-cased name.
inline constexpr std::string_view IGNORE_SUFFIXES[] = {".tmp", ".crdownload", ".partial", ".app",
                                                       ".framework"};

// SHA-256 of the file as 64 lowercase hex digits, read CHUNK bytes at a time.
// Throws IoError when the file cannot be opened or read.
std::string sha256_file(const std::filesystem::path& path);
// The same as a digest.
Sha256Digest sha256_file_digest(const std::filesystem::path& path);

// SHA-256 of bytes in memory, 64 lowercase hex digits.
std::string sha256_hex(std::string_view data);
// The same as a digest.
Sha256Digest sha256_digest_of(std::string_view data);

// "\" -> "/", leading and trailing "/" stripped, then NFC. Text that is not
// valid UTF-8 cannot be normalised and is returned with only the first two
// steps applied.
std::string normalize_relpath(std::string_view relpath);

// NFC form of a text; the text unchanged when it is not valid UTF-8.
std::string to_nfc(std::string_view text);

// True for the names above and for download temporaries.
bool is_ignored(std::string_view name);

// A fresh name for a download temporary: DOWNLOAD_TEMP_PREFIX, 12 random
// lower-case letters or digits, ".partial".
std::string download_temp_name();

// True only for a name download_temp_name() could have made, or one of
// earlier versions (the prefix and 8 random characters, no ending). Such
// names are ignored: never offered to the server nor taken from it.
bool is_download_temp_name(std::string_view name);

// True when `path` equals one of `folders` or lies below it, whole segments only.
bool path_within_any(std::string_view path, const std::vector<std::string>& folders);

// Relpaths looked up by string_view.
using PathSet = std::set<std::string, std::less<>>;
// The same for a set: one lookup per segment of `path`, however many folders.
bool path_within_any(std::string_view path, const PathSet& folders);

// False for the empty path, a leading "/" or "\", an empty, "." or ".."
// segment (after "\" -> "/"), any ":" or any NUL; true otherwise.
bool path_is_safe(std::string_view relpath);

// The part before the first "/" of the normalised path; "" without a "/".
std::string top_folder(std::string_view relpath);

// True when any non-empty "/"-separated segment is ignored.
bool path_is_ignored(std::string_view relpath);

// Relpath of a copy set aside beside `relpath`:
// "Docs/plan (conflict from alpha 2025-03-07 141502).xlsx". `local_time` is
// the stamp's moment in epoch seconds, shown in the local time zone. A
// counter above 1 follows the stamp ("... 141502 2)") to tell apart copies
// made within the same second.
std::string conflict_name(std::string_view relpath, std::string_view label, double local_time, int counter = 1);
// The same at the current time.
std::string conflict_name(std::string_view relpath, std::string_view label);

}  // namespace lumvale

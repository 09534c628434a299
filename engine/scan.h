// The local scan: the sync root as a map of file records for the planner.
//
// Names stored on disk in a form other than NFC (possible on Linux, which
// keeps names byte for byte) are keyed by their NFC form, like every other
// path, but remembered with their on-disk spelling so hashing and later file
// operations reach the real file (see resolve_local_path). When a folder
// holds two names that differ only in normalisation, the one already in NFC
// wins the key and the other is left alone, untouched and unsynced, with a
// warning in the log: neither is ever lost. Names that are not valid UTF-8
// have no canonical form; they are skipped the same way.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/file_record.h"

namespace lumvale {

struct ScanEntry {
    std::string relpath;       // canonical (NFC) relpath
    std::string disk_relpath;  // on-disk spelling when it differs from relpath, else ""
    std::int64_t size = 0;
    double mtime = 0;
};

// Every file under root that the ignore rules let through, in listing order.
// Ignored folders are not entered.
//
// What the scan cannot see is not absent: a folder it cannot list, a
// symbolic link to a folder (never followed), an entry whose status cannot
// be read and a name holding a backslash are left out of the files and,
// when `unseen` is given, added to it as (relpath, reason), sorted. The
// caller must take nothing at or below such a path as deleted. A root that
// cannot be opened or listed fails the scan with IoError.
//
// Download temporaries (is_download_temp_name) are never listed; when
// `leftovers` is given, their relpaths (on-disk spelling) are added to it.
// Threads that cannot be started leave their share to the calling thread.
// The reason given in `unseen` for a name holding a backslash.
inline constexpr const char* BACKSLASH_NAME_REASON = "name contains a backslash";

std::vector<ScanEntry> scan_tree(const std::filesystem::path& root,
                                 std::vector<std::string>* leftovers = nullptr,
                                 std::vector<std::pair<std::string, std::string>>* unseen = nullptr);

// relpath -> record, reusing the hash of a base record in prev_files with the
// same size and an mtime within 1 microsecond; every other file is hashed
// (on all cores when there are many). A file that cannot be read fails the
// whole scan with IoError. When `dirs` is given, it receives what
// scan_local_dirs would list, from the same walk.
FileMap scan_local(const std::filesystem::path& root, const FileMap& prev_files,
                   std::vector<std::string>* leftovers = nullptr,
                   std::vector<std::pair<std::string, std::string>>* unseen = nullptr,
                   std::set<std::string>* dirs = nullptr);

// Every folder below root (empty ones and links to folders included, root
// itself, ignored folders and names holding a backslash excluded) as
// normalised relpaths. Throws IoError when the root cannot be listed.
std::set<std::string> scan_local_dirs(const std::filesystem::path& root);

// The path on disk of a relpath: root/relpath when that exists or the path
// is ASCII; otherwise each missing segment is looked up among its folder's
// entries by NFC form, so a file stored in another normalisation is found
// rather than duplicated. Missing segments with no match keep their NFC form.
std::filesystem::path resolve_local_path(const std::filesystem::path& root,
                                         const std::string& relpath);

}  // namespace lumvale

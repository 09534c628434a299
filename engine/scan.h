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
// Ignored folders are not entered; symbolic links to folders are not
// followed; unlistable folders and files whose status cannot be read are
// skipped silently.
// Download temporaries (DOWNLOAD_TEMP_PREFIX) are never listed; when
// `leftovers` is given, their relpaths (on-disk spelling) are added to it.
std::vector<ScanEntry> scan_tree(const std::filesystem::path& root,
                                 std::vector<std::string>* leftovers = nullptr);

// relpath -> record, reusing the hash of a base record in prev_files with the
// same size and an mtime within 1 microsecond; every other file is hashed
// (on all cores when there are many). A file that cannot be read fails the
// whole scan with IoError.
FileMap scan_local(const std::filesystem::path& root, const FileMap& prev_files,
                   std::vector<std::string>* leftovers = nullptr);

// Every folder below root (empty ones and links to folders included, root
// itself and ignored folders excluded) as normalised relpaths.
std::set<std::string> scan_local_dirs(const std::filesystem::path& root);

// The path on disk of a relpath: root/relpath when that exists or the path
// is ASCII; otherwise each missing segment is looked up among its folder's
// entries by NFC form, so a file stored in another normalisation is found
// rather than duplicated. Missing segments with no match keep their NFC form.
std::filesystem::path resolve_local_path(const std::filesystem::path& root,
                                         const std::string& relpath);

}  // namespace lumvale

// The server's manifest as typed records, parsed with simdjson.
//
// The manifest lists every path the server knows (up to a million entries
// and more), so the sync pass reads it through this fast path rather than as
// a generic JSON tree: Api::manifest_records() parses it as it arrives
// (ManifestReader), parse_manifest() parses text already in memory.
//
// What the engine relies on:
//   - every entry has `path`, `sha256` and `deleted`; an entry lacking one
//     of them, or holding a field of the wrong type (a `sha256` other than
//     64 lowercase hex digits or ""), is left out of `files`
//     and described in `problems` instead. A caller that needs the whole
//     picture (the sync pass) must treat a non-empty `problems` as a failed
//     manifest: acting on a list with holes could delete or re-upload files.
//   - `size` and `mtime` are needed only for entries that are downloaded;
//     they stay empty when absent (ManifestEntry::record() then throws).
//   - `rev` is read by files on demand only.
//   - `max_rev` is required at the end of a pass; empty when absent.
//   - `folders` and `online_only` count as empty when absent; items that are
//     not strings are described in `problems` and left out.
// Paths are passed on exactly as the server sent them; callers check them
// with path_is_safe() before use. Values of fields the engine does not read
// are skipped with only their strings and brackets checked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_record.h"
#include "engine/manifest_entry.h"

namespace lumvale {

struct Manifest {
    bool has_files = false;  // the answer carried a `files` list
    std::vector<ManifestEntry> files;
    std::vector<std::string> folders;
    std::optional<std::int64_t> max_rev;
    std::vector<std::string> online_only;
    // One line per item left out, e.g. "files[12]: missing sha256".
    std::vector<std::string> problems;

    std::size_t live_count() const;  // entries that are not tombstones
};

// Where each usable entry goes when the caller keeps the entries itself.
using ManifestEntrySink = std::function<void(ManifestEntry&&)>;

// Reads a manifest answer a piece at a time, as it arrives, straight into
// the records, no document tree: the `files` list a batch of entries at a
// time (simdjson On-Demand), so what it holds of the text is the entry being
// read and at most one batch, however long the list. Other values (the
// `folders` list, keys it does not read) are held until they are whole.
//
// feed() and finish() throw InvalidAnswer (a RequestError) naming `url` as
// soon as the text read so far cannot be a JSON object; finish() also when
// the text ends early. With a sink, usable entries go to it, in the order of
// the list, as they are read, and `files` stays empty; without one they are
// collected in `files`. Either way the whole answer must be read before any
// of it is acted on: `problems` and the syntax are only known at the end.
class ManifestReader {
public:
    explicit ManifestReader(std::string url = "", ManifestEntrySink sink = {});
    ~ManifestReader();
    ManifestReader(const ManifestReader&) = delete;
    ManifestReader& operator=(const ManifestReader&) = delete;

    // The next piece of the text, split anywhere.
    void feed(std::string_view piece);
    // The end of the text: the manifest read, less the entries the sink took.
    Manifest finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The whole text at once: the same reading as one piece fed to a reader.
Manifest parse_manifest(std::string_view text, const std::string& url = "");

}  // namespace lumvale

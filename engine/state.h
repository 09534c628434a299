// state.json: the outcome of the last pass and the base records of the
// three-way merge. It is one of the two large documents of a pass (100,000
// files and more), so it is parsed with simdjson straight into these records
// and written by a streaming writer rather than through a JSON tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_record.h"

namespace lumvale {

struct SyncState {
    FileMap files;                     // relpath -> base record
    std::int64_t last_rev = 0;         // manifest max_rev at the end of the last completed pass
    std::vector<std::string> folders;  // sorted; folders known at the end of the last pass
    nlohmann::json dl_fails = nlohmann::json::object();  // relpath -> {n, sha, ts} (or a bare count)
    double sync_active = 0;            // start of the running pass; 0 when none runs
    std::optional<double> last_sync_ts;
    std::optional<bool> last_ok;       // absent counts as true
    std::optional<std::string> last_err;
    std::optional<double> last_err_ts;
    std::optional<bool> err_logged;
    std::optional<std::int64_t> fail_count;
    // Keys this version does not know, kept so a newer writer's data survives.
    nlohmann::json extra = nlohmann::json::object();
};

// The parsed document; throws std::runtime_error when the text is not a JSON
// object. Base records missing a field or of the wrong type, or whose
// `sha256` is neither 64 lowercase hex digits nor "", are dropped (the path
// is then treated as never synced), never fatal.
SyncState parse_state(std::string_view text);
// The same, read from a file; std::runtime_error also when it cannot be read.
SyncState parse_state_file(const std::filesystem::path& path);

// One line of JSON, non-ASCII escaped, keys in a fixed order.
std::string serialize_state(const SyncState& state);
// The same text in pieces of about a megabyte, each passed to `put` in
// order: a million records are written out without the whole text in memory.
void write_state(const SyncState& state, const std::function<void(std::string_view)>& put);

// A fingerprint of everything serialize_state writes but the two pass times
// (`sync_active`, `last_sync_ts`): a pass whose state has the fingerprint it
// was loaded with has nothing new to save. The base records count whatever
// their order in the map.
struct StateDigest {
    std::uint64_t files = 0;  // the records, summed
    std::uint64_t count = 0;
    std::uint64_t rest = 0;   // every other key
    bool operator==(const StateDigest&) const = default;
};
StateDigest state_digest(const SyncState& state);

}  // namespace lumvale

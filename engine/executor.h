// The action executor: carries out a plan on a pool of worker threads,
// keeps the base records in step with what actually happened, and reports
// progress through the pass's callback, transfer.json and (on long plans)
// the event journal.
//
// Every local read, write, rename and delete happens beneath the root,
// resolved without following links (root_dir.h): an action whose path
// crosses a link fails and lands in `failed`. A download must match its
// manifest entry's size and SHA-256, or it replaces nothing.
//
// Threads: the caller's, up to 32 workers and one reporter (the calling
// thread does the work when no thread can be started; a reporter that does
// not stop within 1.5 s is left to end on its own). One lock guards
// the run state (base records, counts, failed/confirmed/gone, the running
// and recently finished lists); network and disk work happen outside it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/action.h"
#include "engine/file_record.h"
#include "engine/transfer_file.h"

namespace lumvale {

class Api;
class RootDir;

// Called with each progress event ({"phase": "plan"|"start"|"done", ...};
// the plan's items carry the "size" in bytes of each transfer whose size is
// known), from several workers at once; must be thread-safe and quick.
// Whatever it throws is ignored.
using ProgressCallback = std::function<void(const nlohmann::json& event)>;

struct ExecutorResult {
    std::map<std::string, int> counts;  // action kind name -> successful actions
    std::set<std::string> failed;       // paths whose action failed
    // Positions in the plan of the uploads whose answer gave the base record
    // in this call, in no order: a position costs a few bytes where a set of
    // paths cost a hundred, on a first sync of a million files.
    std::vector<std::size_t> confirmed;
    std::set<std::string> gone;         // the server answered 404
    std::int64_t downloads = 0;         // files the server's version was written to
};

struct ExecutorOptions {
    bool dry_run = false;
    bool quiet = false;
    ProgressCallback progress;
    // Workers to run at once; 0 means _sync_worker_count().
    int workers = 0;
    // The local scan the plan was made from. When given, a download or local
    // deletion whose file changed on disk since the scan is not carried out
    // (it fails and the next pass plans it afresh), so an edit made while
    // the pass runs is never overwritten or deleted.
    const FileMap* local_scan = nullptr;
    // Where the executor's journal lines go: an info event ("Throughput — …",
    // "Syncing… n of m done") and a push of the journal to the server. The
    // sync pass wires them to the folder's journal; either may be empty.
    std::function<void(const std::string& message)> record_event;
    std::function<void()> push_journal;
};

ExecutorResult apply_actions(const Api& api, const std::filesystem::path& root, const Plan& actions,
                             FileMap& state_files, const std::string& hostname,
                             const ExecutorOptions& options = {});

// The paths of result.confirmed, sorted: views of the plan's own, valid
// while the plan is.
std::vector<std::string_view> confirmed_paths(const Plan& plan, const ExecutorResult& result);

// The number of actions run at once: LUMVALE_SYNC_WORKERS, else the
// application configuration's `sync_workers`; 0, negative or unreadable means
// min(16, processors + 4); always within 1..32.
int _sync_worker_count();
// The same rule on given inputs (nullptr for an unset variable).
int sync_worker_count_from(const char* env_value, const nlohmann::json& app_conf, unsigned processors);

// transfer.json's `recent`: running transfers in start order, then as many of
// the most recently finished as fit into 40, in finish order.
std::vector<TransferItem> recent_transfers(const std::vector<std::pair<std::string, std::string>>& running,
                                           const std::vector<std::pair<std::string, std::string>>& finished);

// "%.1f Mbps" from 1,000,000 bit/s up, else "%.0f kbps" (rate in bytes/s).
std::string format_bit_rate(double bytes_per_second);

// Per-direction throughput samples and the statistics line built from them.
struct ThroughputStats {
    int samples = 0;
    double sum = 0;
    double high = 0;
    double low = -1;  // unset until the first sample
    void add(double rate);
};
// "↑ avg …, peak …, low …   ↓ avg …" with the directions that have samples; "" when none.
std::string statistics_line(const ThroughputStats& up, const ThroughputStats& down);

// Moves the local file of relpath aside to a copy beside it and returns the
// copy's relpath. The copy is named conflict_name(relpath, label); when such
// a file exists already (two copies within one second), a counter follows
// the stamp ("a (local copy 2025-03-07 141502 2).txt"). An existing file is
// never replaced. The copy goes beside the file under its on-disk folder
// names; a folder on the way that is a link is not crossed (CrossesLink).
// Throws IoError when the move fails.
std::string move_aside(const RootDir& root, const std::string& relpath, const std::string& label, double now);
std::string move_aside(const std::filesystem::path& root, const std::string& relpath, const std::string& label,
                       double now);

}  // namespace lumvale

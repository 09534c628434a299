#include "engine/sync_pass.h"

#include <fmt/format.h>
#include <fmt/printf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>

#include "base/atomic_write.h"
#include "base/errors.h"
#include "base/quote.h"
#include "diag/log.h"
#include "engine/connect.h"
#include "engine/console.h"
#include "engine/download_failures.h"
#include "engine/error_wording.h"
#include "engine/folder_sync.h"
#include "engine/journal.h"
#include "engine/map_walk.h"
#include "engine/memory_marks.h"
#include "engine/server_files.h"
#include "engine/plan_summary.h"
#include "engine/online_only.h"
#include "engine/operator_slots.h"
#include "engine/partial_manifest.h"
#include "engine/pass_stamp.h"
#include "engine/paths.h"
#include "engine/planner.h"
#include "engine/scan.h"
#include "engine/sync_report.h"

namespace fs = std::filesystem;

namespace lumvale {

std::string host_name() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return "";
    return buf;
}

namespace {

constexpr std::size_t SELFCHECK_MIN_UPLOADS = 50;
constexpr const char* HEARTBEAT = "Checked — everything up to date";

// The first five items joined by ", ", then " …" when there are more.
template <class Range>
std::string first_five(const Range& items) {
    std::vector<std::string> head;
    std::size_t n = 0;
    for (const auto& i : items) {
        if (n++ < 5) head.push_back(i);
    }
    std::string out = fmt::format("{}", fmt::join(head, ", "));
    if (n > 5) out += " …";
    return out;
}

bool is_connection_type(const std::string& line) {
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* marker : {"reach the server", "won't resolve", "connection", "complete file list"}) {
        if (lower.find(marker) != std::string::npos) return true;
    }
    return false;
}

// Actions that write the server's version into the local folder.
bool writes_local_file(ActionKind kind) {
    return kind == ActionKind::download || kind == ActionKind::conflict || kind == ActionKind::ro_localchange;
}

std::string rev_text(const std::optional<std::int64_t>& rev) { return rev ? std::to_string(*rev) : "None"; }

using PathReasons = std::vector<std::pair<std::string, std::string>>;

// Live server entries whose names differ only in Unicode form map to one
// local name: syncing either would overwrite the other here and then delete
// it on the server. All their spellings are taken out of `remote` and left
// alone (added to `left_alone`); the shared NFC name is reported in `unseen`.
// `non_ascii` lists the paths of `remote` that may have another form (ASCII
// ones have none), so a large manifest is not walked twice.
void set_aside_unicode_twins(RemoteMap& remote, const std::vector<std::string>& non_ascii, PathReasons& unseen,
                             PathSet& left_alone) {
    std::map<std::string, std::vector<std::string>> spellings;  // NFC form -> other live spellings
    for (const auto& path : non_ascii) {
        auto it = remote.find(path);
        if (it == remote.end() || !it->second.live()) continue;
        std::string nfc = to_nfc(path);
        if (nfc != path) spellings[std::move(nfc)].push_back(path);
    }
    for (auto& [nfc, others] : spellings) {
        auto composed = remote.find(nfc);
        bool composed_live = composed != remote.end() && composed->second.live();
        if (others.size() + (composed_live ? 1 : 0) < 2) continue;
        log.warning("sync: the server holds %d files named %s in different Unicode forms; all are left alone",
                    others.size() + (composed_live ? 1 : 0), quote_text(nfc));
        unseen.emplace_back(nfc, "the server has several files with this name, written in different Unicode forms");
        if (composed_live) remote.erase(composed);
        left_alone.insert(nfc);
        for (auto& p : others) {
            remote.erase(p);
            left_alone.insert(std::move(p));
        }
    }
}

// Keeps what it is given until the program ends, unfreed: the system takes
// it back with the process. Reachable to the end, so leak checkers do not
// count it.
void left_to_program_end(std::shared_ptr<void> data) {
    static std::mutex mutex;
    static auto* kept = new std::vector<std::shared_ptr<void>>;
    std::lock_guard<std::mutex> lock(mutex);
    kept->push_back(std::move(data));
}

class Pass {
public:
    Pass(const Store& store, const SyncOptions& opt, SyncState state)
        : store_(store),
          opt_(opt),
          clock_(opt.clock ? *opt.clock : system_clock()),
          state_(std::move(state)),
          loaded_(state_digest(state_)),
          loaded_unmarked_(state_.sync_active == 0 && state_.last_sync_ts.has_value()) {}

    Plan run();
    // The start marker, written only by a pass that is about to change
    // something: one that finds nothing to do shows as a new end time only
    // (see save_end). Written before the transfers change the records.
    void mark_active() {
        _mark_sync_active(store_, state_, true, clock_);
        marked_ = true;
    }
    // The pass's one save, with the end marker in it. A state in which only
    // the two marker times would change is not rewritten: state.json's
    // modification time becomes the end of the pass instead (pass_stamp.h).
    // Errors of the save propagate.
    void save_end();
    // The end marker when the pass did not record its end (a pass that
    // failed before its bookkeeping, or whose failure could not be saved).
    // Never fails.
    void finish() noexcept;
    // Frees the pass's large maps, the base records among them, on another
    // thread: on a big folder that is millions of blocks. Called once the
    // pass has recorded its end. The pass waits for it when it ends.
    void retire(FileMap local, RemoteMap remote, Manifest man) {
        auto maps = std::make_shared<std::tuple<FileMap, RemoteMap, Manifest, FileMap>>(
            std::move(local), std::move(remote), std::move(man), std::exchange(state_.files, {}));
        if (opt_.program_ends_after) {
            left_to_program_end(std::move(maps));
            return;
        }
        try {
            retired_ = std::async(std::launch::async, [maps = std::move(maps)]() mutable { maps.reset(); });
        } catch (const std::system_error&) {
            // No thread to be had: they are freed here.
        }
    }

private:
    Plan body();
    // `left_alone`: paths whose subtrees this pass could not see on one side;
    // `unseen`: why, as reported to the user.
    void bookkeeping(const Api& api, const Plan& plan, const ExecutorResult& result, const FileMap& local,
                     const RemoteMap& remote, const Manifest& man, const std::set<std::string>& stuck,
                     const Grants& perms, bool is_admin, const PathSet& left_alone, const PathReasons& unseen);
    void record_failure(const std::string& line);
    const RootDir& root_dir() {
        if (!root_dir_) root_dir_.emplace(store_.root());
        return *root_dir_;
    }
    // Whether relpath names something on disk, reached without crossing a
    // link (what sits behind a link is not this folder's).
    bool on_disk_beneath_root(const std::string& relpath) {
        try {
            std::optional<Place> place = root_dir().existing_place(root_dir().on_disk(relpath));
            return place && status_of(*place);
        } catch (const IoError&) {
            return false;
        }
    }
    // Downloaded files are renamed into place without a flush each: one
    // flush of the file system before the state save is enough, so no base
    // record ever points at content a power cut could lose.
    void flush_downloads() {
        if (opt_.flush) {
            opt_.flush(root_dir());
        } else {
            flush_file_system(root_dir().fd(), store_.root().string());
        }
    }
    void event(const std::string& level, const std::string& message, const nlohmann::json& files = nullptr) {
        append_event(store_, level, message, files);
    }
    void push(const Api& api) {
        push_events(store_, [&api](const nlohmann::json& events) { api.upload_logs(events); });
    }

    const Store& store_;
    const SyncOptions& opt_;
    const Clock& clock_;
    nlohmann::json conf_;
    SyncState state_;
    const StateDigest loaded_;   // of the state as loaded
    const bool loaded_unmarked_;  // loaded with an end time and no start mark
    bool marked_ = false;         // the start marker was written
    bool ended_ = false;          // the end of the pass is recorded
    std::optional<RootDir> root_dir_;
    std::future<void> retired_;  // declared last, so destroyed (waited for) first
};

Plan Pass::run() {
    conf_ = store_.load_conf();  // no bookkeeping without a configuration
    try {
        return body();
    } catch (const std::exception& e) {
        log.log_with_trace(LogLevel::Error, Logger::current_failure_text(), "sync: FAILED — %s", error_text(e));
        if (!opt_.dry_run) record_failure(classify_sync_error(e));
        throw;
    } catch (...) {
        log.error("sync: FAILED — unknown error");
        if (!opt_.dry_run) record_failure(classify_sync_error(""));
        throw;
    }
}

void Pass::save_end() {
    const double now = clock_.now();
    if (!marked_ && loaded_unmarked_ && state_digest(state_) == loaded_) {
        if (set_file_mtime(store_.state_path(), now)) {
            state_.last_sync_ts = now;
            ended_ = true;
            return;
        }
        // No file to stamp (removed meanwhile): it is written again.
    }
    state_.sync_active = 0;
    state_.last_sync_ts = now;
    store_.save_state(state_);
    ended_ = true;
}

void Pass::finish() noexcept {
    try {
        if (opt_.dry_run || ended_) return;
        save_end();
    } catch (...) {
        // A marker that cannot be written only affects what other processes show.
    }
}

void Pass::record_failure(const std::string& line) {
    try {
        std::int64_t fails = state_.fail_count.value_or(0) + 1;
        state_.fail_count = fails;
        bool surfaced = !is_connection_type(line) || fails >= CONN_ERROR_THRESHOLD;
        if (surfaced) {
            double now = clock_.now();
            bool stale = !state_.last_err_ts || now - *state_.last_err_ts > ERROR_REANNOUNCE_AFTER;
            if (line != state_.last_err.value_or("") || stale) {
                event("error", line);
                state_.last_err = line;
                state_.last_err_ts = now;
                state_.err_logged = true;
            }
        }
        state_.last_ok = false;
        save_end();
    } catch (...) {
        // The pass's own error is what the caller must see.
    }
}

Plan Pass::body() {
    const bool dry = opt_.dry_run;
    const bool quiet = opt_.quiet;
    log.info("sync: start  (root=%s, known files=%d, last_rev=%s)", store_.root().string(), state_.files.size(),
             std::to_string(state_.last_rev));

    auto [api, ping] = _connect(store_, conf_, opt_.timeouts);
    if (!ping.permissions) throw InvalidAnswer("the server's ping answer carries no permissions");
    const Grants& perms = *ping.permissions;
    const bool is_admin = ping.is_admin;
    memory_mark("connected");

    // The manifest comes while the disk is scanned: the two are independent,
    // and on a big folder each takes a good part of a pass that changes nothing.
    // Leaving this scope early (a failed scan) waits for the request to end.
    // Its entries go straight into the server-list map as they are read, so
    // neither the answer's text nor a list of every entry is held beside it.
    ServerFiles server;
    server.remote.reserve(state_.files.size());
    std::future<Manifest> manifest = std::async(std::launch::async, [&api = api, &server] {
        return api.manifest_records([&server](ManifestEntry&& e) { server.take(std::move(e)); });
    });
    std::vector<std::string> leftovers;
    // Paths the scan could not see into: nothing at or below them is taken
    // as deleted, on either side.
    PathReasons unseen;
    std::set<std::string> local_dirs;
    FileMap local = scan_local(store_.root(), state_.files, &leftovers, &unseen, &local_dirs);
    const std::size_t scanned_files = local.size();
    memory_mark("scanned");
    // Downloads run only inside a pass, and this pass holds the folder's
    // lock: any download temporary on disk belongs to a process that died.
    if (!dry) {
        for (const auto& rel : leftovers) {
            try {
                if (remove_file(root_dir().place(rel))) log.info("sync: removed leftover %s", quote_text(rel));
            } catch (const IoError& e) {
                log.warning("sync: could not remove leftover %s: %s", quote_text(rel), e.what());
            }
        }
        // Only a pass writes state.json, under the same lock.
        for (const auto& name : remove_leftover_temporaries(store_.dir(), STATE_TEMP_PREFIX)) {
            log.info("sync: removed leftover %s", quote_text(".lumvale/" + name));
        }
    }

    Manifest man = manifest.get();
    memory_mark("manifest");
    if (!man.has_files) throw IncompleteManifest("server returned an incomplete file list — the answer has no files");
    if (!man.problems.empty()) {
        throw IncompleteManifest(fmt::format(
            "server returned an incomplete file list — {} entr{} unusable ({}). Not syncing from a partial picture.",
            man.problems.size(), man.problems.size() == 1 ? "y" : "ies", man.problems.front()));
    }
    RemoteMap& remote = server.remote;
    const std::size_t live = server.live, unsafe = server.unsafe, never_local = server.never_local;
    std::vector<std::string>& non_ascii = server.non_ascii;
    if (unsafe > 0) log.warning("sync: left out %d unsafe path(s) from the server's file list", unsafe);
    if (never_local > 0) log.info("sync: left out %d server path(s) this computer never syncs", never_local);
    PathSet left_alone;
    for (const auto& u : unseen) left_alone.insert(u.first);
    set_aside_unicode_twins(remote, non_ascii, unseen, left_alone);
    std::sort(unseen.begin(), unseen.end());
    // A name the server cannot store is the user's to change, not a fault of
    // the pass: it is counted with the files kept on this computer instead.
    PathReasons unsyncable;
    std::erase_if(unseen, [&](const auto& item) {
        if (item.second != BACKSLASH_NAME_REASON) return false;
        unsyncable.push_back(item);
        return true;
    });
    log.info("sync: scanned local=%d, remote manifest=%d (live=%d, max_rev=%s)", local.size(), remote.size(), live,
             rev_text(man.max_rev));

    const std::int64_t max_rev = man.max_rev.value_or(0);
    if (manifest_looks_partial(local.size(), live, max_rev, state_.files, remote)) {
        throw IncompleteManifest(fmt::sprintf(
            "server returned an incomplete file list — 0 files present but it reports max_rev=%s, and this computer "
            "has %d local files. Not syncing from a partial picture (would re-upload everything).",
            std::to_string(max_rev), local.size()));
    }

    std::vector<std::string> online = online_only_entries(conf_);
    if (!man.online_only.empty()) {
        std::set<std::string> merged(online.begin(), online.end());
        for (const auto& p : man.online_only) {
            if (!p.empty()) merged.insert(p);
        }
        online.assign(merged.begin(), merged.end());
    }
    apply_online_only(store_, online, state_, local, remote, quiet, dry);
    // Online-only files it took out of `local` may have left folders removed.
    bool disk_as_scanned = local.size() == scanned_files;

    align_buckets(state_.files, local, remote);
    Plan plan = plan_sync(state_.files, local, remote, perms, is_admin);
    memory_mark("planned");
    if (!left_alone.empty()) {
        std::erase_if(plan, [&](const Action& a) { return path_within_any(a.path, left_alone); });
    }

    std::set<std::string> stuck = skip_stuck_downloads(plan, state_.dl_fails, clock_.now());
    if (!stuck.empty()) {
        log.warning("sync: skipping %d file(s) the server keeps failing to serve (after %d tries): %s", stuck.size(),
                    MAX_DL_FAILS, first_five(stuck));
    }

    KeptLocalReport kept = files_kept_local(state_.files, local, remote, perms, is_admin, unsyncable, left_alone);
    for (const auto& line : kept_local_lines(kept)) log.info("sync: %s", line);
    if (opt_.kept_local) *opt_.kept_local = std::move(kept);

    std::size_t uploads = std::count_if(plan.begin(), plan.end(), [](const Action& a) { return a.kind == ActionKind::upload; });
    if (uploads > SELFCHECK_MIN_UPLOADS) {
        try {
            std::string report = selfcheck_report(plan, local, remote, live, state_.files);
            LAST_SELFCHECK.set(report);
            log.error("%s", report);
        } catch (...) {
        }
    }

    ExecutorResult result;
    disk_as_scanned = disk_as_scanned && plan.empty();
    if (plan.empty()) {
        log.info("sync: no file changes to apply");
        say(quiet || opt_.quiet_when_idle, "No file changes to apply.");
    } else {
        auto summary = summarize_actions(plan);
        if (summary) {
            log.info("sync: plan = %s", *summary);
        } else {
            log.info("sync: plan = %s", fmt::sprintf("%d change(s)", plan.size()));
        }
        say(quiet, fmt::sprintf("%s %d change(s):", dry ? "Planned" : "Syncing", plan.size()));
        ExecutorOptions ex;
        ex.dry_run = dry;
        ex.quiet = quiet;
        ex.progress = opt_.progress;
        ex.workers = opt_.workers;
        ex.local_scan = &local;
        ex.record_event = [this](const std::string& m) { event("info", m); };
        ex.push_journal = [this, &api = api] { push(api); };
        if (!dry) mark_active();
        try {
            result = apply_actions(api, store_.root(), plan, state_.files, host_name(), ex);
        } catch (...) {
            // The failure's bookkeeping saves the base records of what did
            // arrive: those files must be on disk first.
            auto writes = [](const Action& a) { return writes_local_file(a.kind); };
            if (!dry && std::any_of(plan.begin(), plan.end(), writes)) {
                try {
                    flush_downloads();
                } catch (const IoError& e) {
                    log.warning("sync: could not flush the downloads to disk: %s", e.what());
                }
            }
            throw;
        }
        if (result.downloads > 0) flush_downloads();
        if (!dry) update_download_failures(state_.dl_fails, plan, result.failed, clock_.now());
        std::size_t ok = plan.size() - result.failed.size();
        log.info("sync: applied %d change(s)%s", ok,
                 result.failed.empty() ? std::string() : fmt::sprintf(" (%d failed)", result.failed.size()));
    }

    memory_mark("applied");
    try {
        sync_folders(api, store_, online, perms, is_admin, man.folders, remote, state_, quiet, dry, left_alone,
                     disk_as_scanned ? &local_dirs : nullptr);
    } catch (const HttpStatusError&) {
        throw;
    } catch (const RequestError& e) {
        say(quiet, std::string("  ! folder sync skipped: ") + e.what());
    }

    if (dry) {
        log.info("sync: done OK (%d action(s))", plan.size());
        return plan;
    }
    if (!man.max_rev) throw InvalidAnswer("the server's file list carries no max_rev");
    memory_mark("folders");
    bookkeeping(api, plan, result, local, remote, man, stuck, perms, is_admin, left_alone, unseen);
    memory_mark("saved");
    retire(std::move(local), std::move(remote), std::move(man));
    return plan;
}

void Pass::bookkeeping(const Api& api, const Plan& plan, const ExecutorResult& result, const FileMap& local,
                       const RemoteMap& remote, const Manifest& man, const std::set<std::string>& stuck,
                       const Grants& perms, bool is_admin, const PathSet& left_alone,
                       const PathReasons& unseen) {
    const bool quiet = opt_.quiet;
    // 1. Stop tracking paths that are gone everywhere. Paths left alone this
    // pass keep their records: they were not seen, not found gone. The walk
    // finds the records seen on neither side, rare in any pass; whether each
    // has vanished asks the disk, here.
    const auto unseen_anywhere = gather_in_parallel<std::string_view>(
        state_.files, [&](const FileMap::value_type& kv, std::vector<std::string_view>& found) {
            const std::string& p = kv.first;
            if (path_within_any(p, left_alone)) return;
            auto r = remote.find(p);
            if ((r != remote.end() && r->second.live()) || local.count(p)) return;
            found.push_back(p);
        });
    std::vector<std::string> dropped;
    for (std::string_view p : unseen_anywhere) {
        std::string path(p);
        if (!path_is_ignored(path) && on_disk_beneath_root(path)) continue;
        state_.files.erase(path);  // `p` is gone with its record
        dropped.push_back(std::move(path));
    }
    if (!dropped.empty()) {
        std::sort(dropped.begin(), dropped.end());
        log.info("sync: stopped tracking %d path(s) the server no longer has: %s", dropped.size(), first_five(dropped));
    }
    // 2. Base records that lag behind a local file already equal to the
    // server's. A missing base record counts as lagging too: a pass killed
    // between an upload's answer and the state save, or an upload whose
    // answer was lost, leaves the file equal on both sides but untracked.
    // Left so, its next edit would be set aside as a conflict copy the fault
    // alone created, and its deletion here would never reach the server.
    // Both sides hold the same bytes, so taking them as the base loses nothing.
    // A base record already equal to the server's needs nothing, whatever
    // the local file: checked first, it spares most paths a second lookup.
    // The walk finds the local files to take as the base; they are taken once
    // it has ended.
    using LocalFile = const FileMap::value_type*;
    const auto lagging = gather_in_parallel<LocalFile>(
        remote, [&](const RemoteMap::value_type& kv, std::vector<LocalFile>& found) {
            const auto& [path, entry] = kv;
            if (!entry.live()) return;
            auto base = state_.files.find(path);
            if (base != state_.files.end() && base->second.sha256 == entry.sha256) return;
            auto loc = local.find(path);
            if (loc == local.end() || loc->second.sha256 != entry.sha256) return;
            found.push_back(&*loc);
        });
    for (LocalFile loc : lagging) {
        auto base = state_.files.find(loc->first);
        if (base == state_.files.end()) {
            if (access_level(perms, is_admin, loc->first)) state_.files.emplace(loc->first, loc->second);
        } else {
            base->second = loc->second;
        }
    }
    // 3.
    state_.last_rev = *man.max_rev;
    // 4-5.
    // Paths left alone are reported as such, not judged.
    auto skip = [&](const std::string& path) {
        return !access_level(perms, is_admin, path) || path_within_any(path, left_alone);
    };
    auto lying = stale_claims(state_.files, remote, confirmed_paths(plan, result), skip);
    std::set<std::string> failed = result.failed;
    failed.insert(result.gone.begin(), result.gone.end());
    std::string reason = not_synced_message(failed, stuck, lying, unseen);
    // 6.
    if (auto summary = summarize_actions(plan)) {
        event("info", *summary, actions_detail(plan));
    } else if (reason.empty()) {
        append_heartbeat(store_, HEARTBEAT);
    }
    // 7-8.
    double now = clock_.now();
    if (!reason.empty()) {
        log.warning("sync: finished but NOT in sync — %s", reason);
        // Watching, a reason already shown stays unsaid until it changes.
        say(quiet || (opt_.quiet_when_idle && reason == state_.last_err.value_or("")), "  ! " + reason);
        state_.fail_count = state_.fail_count.value_or(0) + 1;
        bool stale = !state_.last_err_ts || now - *state_.last_err_ts > ERROR_REANNOUNCE_AFTER;
        if (reason != state_.last_err.value_or("") || stale) {
            event("error", reason);
            state_.last_err_ts = now;
            state_.err_logged = true;
        }
        state_.last_err = reason;
        state_.last_ok = false;
    } else {
        if (state_.err_logged.value_or(false)) event("info", "Connection restored — sync working again.");
        state_.last_ok = true;
        state_.last_err = "";
        state_.fail_count = 0;
        state_.err_logged = false;
        if (plan.empty()) say(quiet || opt_.quiet_when_idle, "Folder is up to date.");
    }
    // 9-10.
    save_end();
    push(api);
    if (!reason.empty()) {
        log.info("sync: done with problems (%d action(s))", plan.size());
    } else {
        log.info("sync: done OK (%d action(s))", plan.size());
    }
}

}  // namespace

std::string selfcheck_report(const Plan& plan, const FileMap& local, const RemoteMap& remote, std::size_t live,
                             const FileMap& base) {
    std::size_t ups = 0, downs = 0;
    for (const auto& a : plan) {
        ups += a.kind == ActionKind::upload;
        downs += a.kind == ActionKind::download;
    }
    std::string out = fmt::sprintf("SELFCHECK plan: uploads=%d downloads=%d local=%d remote=%d live=%d prev=%d", ups,
                                   downs, local.size(), remote.size(), live, base.size());
    auto head = [](const Sha256Digest& sha) { return sha.hex_prefix(12); };
    std::size_t listed = 0;
    for (const auto& a : plan) {
        if (a.kind != ActionKind::upload) continue;
        if (listed++ >= 12) break;
        auto r = remote.find(a.path);
        auto l = local.find(a.path);
        auto b = base.find(a.path);
        std::string lhash = l != local.end() ? head(l->second.sha256) : "None";
        std::string rhash = r != remote.end() ? head(r->second.sha256) : "None";
        std::string bhash = b != base.end() ? head(b->second.sha256) : "";
        std::string rsize = r != remote.end() && r->second.size() ? std::to_string(*r->second.size()) : "None";
        std::string lsize = l != local.end() ? std::to_string(l->second.size) : "None";
        std::string quoted = quote_text(a.path);
        out += fmt::sprintf("\n  UP path=%s inremote=%s local=%s remote=%s base=%s rsize=%s lsize=%s", quoted,
                            r != remote.end() ? "True" : "False", lhash, rhash, bhash, rsize, lsize);
    }
    return out;
}

Plan do_sync(const Store& store, const SyncOptions& options) {
    std::optional<SyncLock> lock = _acquire_sync_lock(store);
    if (!lock) {
        if (options.progress) {
            try {
                options.progress(nlohmann::json{{"phase", "busy"}});
            } catch (...) {
            }
        }
        say(options.quiet, "Another sync is already running for this folder; skipping.");
        return {};
    }
    // state.json is read once per pass: on a big folder each read and write
    // is a noticeable part of a pass that changes nothing. The lock keeps
    // every other writer out meanwhile.
    Pass pass(store, options, store.load_state());
    memory_mark("state loaded");
    struct EndMark {
        Pass& pass;
        ~EndMark() { pass.finish(); }
    } end_mark{pass};
    return pass.run();
}

}  // namespace lumvale

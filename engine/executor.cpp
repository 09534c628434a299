#include "engine/executor.h"

#include <fcntl.h>
#include <fmt/printf.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/errors.h"
#include "base/json_truth.h"
#include "base/utf8.h"
#include "diag/log.h"
#include "engine/api.h"
#include "engine/bandwidth.h"
#include "engine/bounded_thread.h"
#include "engine/console.h"
#include "engine/kill_point.h"
#include "engine/paths.h"
#include "engine/root_dir.h"
#include "engine/scan.h"

namespace fs = std::filesystem;

namespace lumvale {

namespace {

constexpr std::size_t FINISHED_KEPT = 20;
constexpr double REPORT_INTERVAL = 0.5;
constexpr int PROGRESS_EVENT_TICKS = 60;  // every 30 s
constexpr std::size_t PROGRESS_EVENT_MIN_PLAN = 200;
// How long the end of a pass waits for the reporter to stop.
constexpr std::chrono::duration<double> REPORTER_STOP_WAIT{1.5};

double wall_now() { return system_clock().now(); }

double mtime_of(const struct stat& st) {
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

// The file's status as the scan records it (a link to a file is followed, as
// the scan does); nothing when absent.
std::optional<FileRecord> record_of(const Place& p) {
    std::optional<struct stat> st = status_of(p, true);
    if (!st) return std::nullopt;
    return FileRecord{{}, static_cast<std::int64_t>(st->st_size), mtime_of(*st)};
}

// The same for a relpath (on-disk spelling) beneath the root; folders on the
// way are never followed (CrossesLink).
std::optional<FileRecord> local_status(const RootDir& root, const std::string& disk_rel) {
    std::optional<Place> place = root.existing_place(disk_rel);
    return place ? record_of(*place) : std::nullopt;
}

// Raised when the file on disk is no longer what the plan was made from.
class ChangedOnDisk : public IoError {
public:
    using IoError::IoError;
};

// The run state shared by the workers, guarded by one lock.
struct Run {
    std::mutex mutex;
    FileMap& files;
    ExecutorResult result;
    std::int64_t finished = 0;
    std::vector<std::pair<std::string, std::string>> running;   // (relpath, display kind), start order
    std::vector<std::pair<std::string, std::string>> finished_recent;  // last 20, oldest first
    explicit Run(FileMap& f) : files(f) {}
};

// Held by shared_ptr: a reporter that does not stop in time is left to end
// on its own, and it touches only what the executor owns (never the plan,
// the base records or the caller's options).
class Executor : public std::enable_shared_from_this<Executor> {
public:
    Executor(const Api& api, const fs::path& root, const Plan& plan, FileMap& files, const std::string& hostname,
             const ExecutorOptions& options)
        : api_(api), root_(root), plan_(plan), total_(static_cast<std::int64_t>(plan.size())), run_(files),
          hostname_(hostname), opt_(options) {}

    ExecutorResult execute();

private:
    void send(const nlohmann::json& event) {
        if (!opt_.progress) return;
        try {
            opt_.progress(event);
        } catch (...) {
            // A broken observer must not break the pass.
        }
    }

    void run_action(std::size_t i);
    void run_all();
    void carry_out(const Action& a);
    void guard_unchanged(const Action& a, const std::optional<FileRecord>& now);
    // The bytes the action moves over the network (an upload's scanned size,
    // a fetch's manifest size); nothing for deletions and unknown sizes.
    std::optional<std::int64_t> transfer_size(const Action& a) const;
    void reporter_loop();
    void progress_event();
    void sample_throughput();
    void publish(bool active, double rate);
    std::vector<TransferItem> recent_locked();

    const Api& api_;
    fs::path root_;
    const Plan& plan_;
    const std::int64_t total_;
    std::optional<RootDir> dir_;
    Run run_;
    std::string hostname_;
    const ExecutorOptions& opt_;

    RateMeter up_meter_, down_meter_;
    std::optional<RateLimiter> up_limiter_, down_limiter_;
    std::mutex stats_mutex_;
    ThroughputStats up_stats_, down_stats_;
    // Set by the reporter when a journal line is due; a worker writes it
    // between two actions, so the reporter never waits on the network.
    std::atomic<bool> event_due_{false};

    std::mutex stop_mutex_;
    std::condition_variable stop_cv_;
    bool stop_ = false;
};

std::optional<std::int64_t> Executor::transfer_size(const Action& a) const {
    if (a.kind == ActionKind::upload) {
        if (!opt_.local_scan) return std::nullopt;
        auto it = opt_.local_scan->find(a.path);
        return it == opt_.local_scan->end() ? std::nullopt : std::optional<std::int64_t>(it->second.size);
    }
    const bool fetches = a.kind == ActionKind::download || a.kind == ActionKind::conflict ||
                         a.kind == ActionKind::ro_localchange;
    const RemoteEntry* entry = fetches ? a.entry() : nullptr;
    return entry ? entry->size() : std::nullopt;
}

void Executor::guard_unchanged(const Action& a, const std::optional<FileRecord>& now) {
    if (!opt_.local_scan) return;
    auto it = opt_.local_scan->find(a.path);
    bool same;
    if (it == opt_.local_scan->end()) {
        same = !now.has_value();
    } else {
        same = now && now->size == it->second.size && std::abs(now->mtime - it->second.mtime) < 0.000001;
    }
    if (!same) throw ChangedOnDisk("the local file changed since the scan; left as it is for the next pass");
}

void Executor::carry_out(const Action& a) {
    const RootDir& dir = *dir_;
    const std::string disk = dir.on_disk(a.path);
    auto set_base = [&](FileRecord rec) {
        std::lock_guard<std::mutex> lock(run_.mutex);
        run_.files[a.path] = std::move(rec);
        run_.result.downloads += 1;
    };
    auto drop_base = [&] {
        std::lock_guard<std::mutex> lock(run_.mutex);
        run_.files.erase(a.path);
    };
    auto need_entry = [&]() -> const RemoteEntry& {
        const RemoteEntry* e = a.entry();
        if (!e) throw std::runtime_error("action " + std::string(action_kind_name(a.kind)) + " " + a.path +
                                         " carries no manifest entry");
        return *e;
    };
    // The download replaces the local file only if that is still what the
    // plan was made from: a download takes long, and an edit saved while the
    // body arrived must not be overwritten (the next pass sees a conflict).
    // `was_moved_aside`: the plan's local file was set aside, so the path
    // must still be free. The body must be what the server's list says.
    auto download_entry = [&](const RemoteEntry& e, bool was_moved_aside) {
        FileRecord rec = e.record(a.path);  // fails before any transfer when size or mtime is missing
        ExpectedContent expected{e.sha256.hex(), rec.size};
        api_.download(
            a.path, dir, disk, rec.mtime, &down_meter_, down_limiter_ ? &*down_limiter_ : nullptr,
            [&] {
                std::optional<FileRecord> now = local_status(dir, disk);
                if (!was_moved_aside) {
                    guard_unchanged(a, now);
                } else if (now) {
                    throw ChangedOnDisk("a new local file appeared while the server's version arrived; "
                                        "left as it is for the next pass");
                }
            },
            expected);
        set_base(std::move(rec));
    };

    switch (a.kind) {
        case ActionKind::download: {
            const RemoteEntry& e = need_entry();
            guard_unchanged(a, local_status(dir, disk));
            download_entry(e, false);
            say(opt_.quiet, "  ↓ " + a.path);
            break;
        }
        case ActionKind::upload: {
            std::optional<std::string> expected;
            {
                std::lock_guard<std::mutex> lock(run_.mutex);
                auto it = run_.files.find(a.path);
                if (it != run_.files.end() && !it->second.sha256.empty()) expected = it->second.sha256.hex();
            }
            // The file is read through a descriptor opened beneath the root,
            // so a folder swapped for a link never sends an outside file.
            Fd file = dir.open_read(disk);
            struct stat st {};
            if (::fstat(file.get(), &st) != 0) throw_io_error("stat", disk, errno);
            // Size and time from before the upload: if the file changes while
            // it is sent, the next scan sees a newer time and sends it again.
            FileRecord before{{}, st.st_size, mtime_of(st)};
            nlohmann::json answer = api_.upload(a.path, std::move(file), (root_ / disk).string(), &up_meter_,
                                                up_limiter_ ? &*up_limiter_ : nullptr, expected);
            kill_point("upload:answered");
            // A hash that is not a digest is as good as none.
            auto sha = answer.find("sha256");
            std::optional<Sha256Digest> digest;
            if (sha != answer.end() && sha->is_string()) digest = Sha256Digest::from_hex(sha->get_ref<const std::string&>());
            if (!digest) throw std::runtime_error("upload answer for " + a.path + " carries no sha256");
            std::optional<FileRecord> after = local_status(dir, disk);
            FileRecord rec = before;
            if (after && after->size == before.size && after->mtime == before.mtime) rec = *after;
            rec.sha256 = *digest;
            {
                std::lock_guard<std::mutex> lock(run_.mutex);
                run_.files[a.path] = rec;
                run_.result.confirmed.push_back(static_cast<std::size_t>(&a - plan_.data()));
            }
            if (truthy_member(answer, "conflict")) {
                std::string line = "  ⚠ conflict: " + a.path + " — both copies kept";
                auto cp = answer.find("conflict_path");
                if (cp != answer.end() && cp->is_string()) line += " (other: " + cp->get<std::string>() + ")";
                say(opt_.quiet, line);
            } else {
                say(opt_.quiet, "  ↑ " + a.path);
            }
            break;
        }
        case ActionKind::delete_local: {
            // One folder descriptor for the check and the removal: what is
            // checked is what is removed.
            std::optional<Place> local = dir.existing_place(disk);
            guard_unchanged(a, local ? record_of(*local) : std::nullopt);
            if (local) remove_file(*local);
            kill_point("delete_local:removed");
            drop_base();
            say(opt_.quiet, "  ✗ (local) " + a.path);
            break;
        }
        case ActionKind::delete_remote: {
            api_.delete_file(a.path, a.moved());
            kill_point("delete_remote:answered");
            drop_base();
            say(opt_.quiet, "  ✗ (server) " + a.path);
            break;
        }
        case ActionKind::conflict: {
            const RemoteEntry& e = need_entry();
            e.record(a.path);  // refuse an undownloadable entry before moving anything
            std::string copy = move_aside(dir, a.path, "conflict from " + hostname_, wall_now());
            kill_point("conflict:moved-aside");
            download_entry(e, true);
            say(opt_.quiet, "  ⚠ conflict: " + a.path + " — your version saved as '" +
                                fs::path(copy).filename().string() + "'");
            break;
        }
        case ActionKind::ro_localchange: {
            if (local_status(dir, disk)) {
                std::string copy = move_aside(dir, a.path, "local copy", wall_now());
                kill_point("ro_localchange:moved-aside");
                say(opt_.quiet, "  ⚠ read-only: " + a.path + " — your edit saved as '" +
                                    fs::path(copy).filename().string() + "'");
            }
            const RemoteEntry* e = a.entry();
            if (e && e->live()) {
                download_entry(*e, true);
            } else {
                drop_base();
            }
            break;
        }
    }
}

void Executor::run_action(std::size_t i) {
    const Action& a = plan_[i];
    const std::string kind(action_kind_name(a.kind));
    const std::string display(display_kind(a.kind));
    const auto total = total_;
    send({{"phase", "start"}, {"i", i}, {"total", total}, {"action", kind}, {"path", a.path}, {"kind", display}});
    {
        std::lock_guard<std::mutex> lock(run_.mutex);
        run_.running.emplace_back(a.path, display);
    }
    log.info("%s: %s", kind, a.path);

    bool ok = false;
    std::exception_ptr unhandled;
    try {
        carry_out(a);
        ok = true;
    } catch (const HttpStatusError& e) {
        std::string body(first_characters(e.body(), 200));
        if (e.status() == 404) {
            std::lock_guard<std::mutex> lock(run_.mutex);
            run_.result.gone.insert(a.path);
        }
        log.warning("%s FAILED %s: server said %d %s", kind, a.path, e.status(), body);
        say(opt_.quiet, fmt::sprintf("  ! %s: server said %d %s", a.path, e.status(), body));
    } catch (const IoError& e) {
        log.warning("%s FAILED %s: %s", kind, a.path, e.what());
        say(opt_.quiet, fmt::sprintf("  ! %s: %s", a.path, e.what()));
    } catch (...) {
        unhandled = std::current_exception();
    }

    {
        std::lock_guard<std::mutex> lock(run_.mutex);
        if (ok) {
            run_.result.counts[kind] += 1;
        } else if (!unhandled) {
            run_.result.failed.insert(a.path);
        }
        run_.finished += 1;
    }
    send({{"phase", "done"}, {"i", i}, {"total", total}, {"action", kind}, {"path", a.path}});
    {
        std::lock_guard<std::mutex> lock(run_.mutex);
        auto it = std::find_if(run_.running.begin(), run_.running.end(),
                               [&](const auto& r) { return r.first == a.path; });
        if (it != run_.running.end()) run_.running.erase(it);
        run_.finished_recent.emplace_back(a.path, display);
        if (run_.finished_recent.size() > FINISHED_KEPT) run_.finished_recent.erase(run_.finished_recent.begin());
    }
    if (event_due_.exchange(false)) progress_event();
    if (unhandled) std::rethrow_exception(unhandled);
}

// "Syncing… n of m done" into the journal, and the journal to the server.
void Executor::progress_event() {
    try {
        std::int64_t done;
        {
            std::lock_guard<std::mutex> g(run_.mutex);
            done = run_.finished;
        }
        if (done <= 0 || done >= total_) return;
        std::string line = fmt::sprintf("Syncing… %d of %d done", done, total_);
        std::string stats;
        {
            std::lock_guard<std::mutex> g(stats_mutex_);
            stats = statistics_line(up_stats_, down_stats_);
        }
        if (!stats.empty()) line += "   ·   " + stats;
        if (opt_.record_event) opt_.record_event(line);
        if (opt_.push_journal) opt_.push_journal();
    } catch (...) {
        // Progress reporting never disturbs the transfers.
    }
}

std::vector<TransferItem> Executor::recent_locked() {
    std::lock_guard<std::mutex> lock(run_.mutex);
    return recent_transfers(run_.running, run_.finished_recent);
}

void Executor::publish(bool active, double rate) {
    std::int64_t done;
    {
        std::lock_guard<std::mutex> lock(run_.mutex);
        done = run_.finished;
    }
    _write_transfer(root_, active, total_, done, recent_locked(), rate);
}

void Executor::sample_throughput() {
    double up = up_meter_.rate();
    double down = down_meter_.rate();
    std::lock_guard<std::mutex> lock(stats_mutex_);
    if (up > 0) up_stats_.add(up);
    if (down > 0) down_stats_.add(down);
}

void Executor::reporter_loop() {
    int tick = 0;
    std::unique_lock<std::mutex> lock(stop_mutex_);
    while (!stop_cv_.wait_for(lock, std::chrono::duration<double>(REPORT_INTERVAL), [this] { return stop_; })) {
        lock.unlock();
        try {
            sample_throughput();
            publish(true, up_meter_.rate() + down_meter_.rate());
            ++tick;
            if (static_cast<std::size_t>(total_) >= PROGRESS_EVENT_MIN_PLAN && tick % PROGRESS_EVENT_TICKS == 0) {
                event_due_ = true;
            }
        } catch (...) {
            // Progress reporting never disturbs the transfers.
        }
        lock.lock();
    }
}

// Runs every action on up to `workers` threads; when threads cannot be
// started, the calling thread does the remaining work.
void Executor::run_all() {
    int workers = opt_.workers > 0 ? std::min(opt_.workers, 32) : _sync_worker_count();
    if (workers <= 1 || plan_.size() <= 1) {
        for (std::size_t i = 0; i < plan_.size(); ++i) run_action(i);
        return;
    }
    std::vector<std::exception_ptr> errors(plan_.size());
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < plan_.size();) {
            try {
                run_action(i);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    bool short_of_threads = false;
    auto n = std::min(static_cast<std::size_t>(workers), plan_.size());
    for (std::size_t t = 0; t < n; ++t) {
        try {
            pool.emplace_back(worker);
        } catch (const std::system_error& e) {
            log.warning("sync: could only start %d of %d worker threads (%s); the rest runs here", pool.size(), n,
                        e.what());
            short_of_threads = true;
            break;
        }
    }
    if (short_of_threads) worker();
    for (auto& t : pool) t.join();
    // The first error in plan order is the one the caller sees.
    for (auto& e : errors) {
        if (e) std::rethrow_exception(e);
    }
}

ExecutorResult Executor::execute() {
    const auto total = total_;
    if (opt_.progress) {
        nlohmann::json items = nlohmann::json::array();
        for (const auto& a : plan_) {
            nlohmann::json item = {{"action", std::string(action_kind_name(a.kind))},
                                   {"path", a.path},
                                   {"kind", std::string(display_kind(a.kind))}};
            if (std::optional<std::int64_t> bytes = transfer_size(a)) item["size"] = *bytes;
            items.push_back(std::move(item));
        }
        send({{"phase", "plan"}, {"total", total}, {"items", std::move(items)}});
    }
    if (opt_.dry_run) {
        ExecutorResult r;
        for (const auto& a : plan_) {
            std::string kind(action_kind_name(a.kind));
            r.counts[kind] += 1;
            say(opt_.quiet, "  would " + kind + ": " + a.path);
        }
        return r;
    }
    if (plan_.empty()) return {};
    dir_.emplace(root_);

    nlohmann::json app_conf = read_app_conf();
    if (auto bps = upload_limit_bps(app_conf); bps > 0) up_limiter_.emplace(static_cast<double>(bps));
    if (auto bps = download_limit_bps(app_conf); bps > 0) down_limiter_.emplace(static_cast<double>(bps));
    _write_transfer(root_, true, total, 0, {}, 0);

    std::optional<BoundedThread> reporter;
    try {
        reporter.emplace([self = shared_from_this()] { self->reporter_loop(); });
    } catch (const std::system_error& e) {
        log.warning("sync: no progress reporter (%s)", e.what());
    }
    std::exception_ptr escaped;
    try {
        run_all();
    } catch (...) {
        escaped = std::current_exception();
    }

    {
        std::lock_guard<std::mutex> lock(stop_mutex_);
        stop_ = true;
    }
    stop_cv_.notify_all();
    // The reporter wakes at once on the stop signal; one stuck on a slow
    // disk is left to end on its own rather than hold up the pass.
    if (reporter && !reporter->join_within(REPORTER_STOP_WAIT)) {
        log.warning("sync: the progress reporter did not stop within %.1f s; left to end on its own",
                    REPORTER_STOP_WAIT.count());
    }
    if (escaped) std::rethrow_exception(escaped);

    publish(false, 0);
    sample_throughput();
    std::string stats;
    {
        std::lock_guard<std::mutex> lock(stats_mutex_);
        stats = statistics_line(up_stats_, down_stats_);
    }
    if (!stats.empty() && opt_.record_event) {
        try {
            opt_.record_event("Throughput — " + stats);
        } catch (...) {
        }
    }
    std::lock_guard<std::mutex> lock(run_.mutex);
    return run_.result;
}

}  // namespace

std::vector<std::string_view> confirmed_paths(const Plan& plan, const ExecutorResult& result) {
    std::vector<std::string_view> paths;
    paths.reserve(result.confirmed.size());
    for (std::size_t i : result.confirmed) paths.emplace_back(plan.at(i).path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

ExecutorResult apply_actions(const Api& api, const fs::path& root, const Plan& actions, FileMap& state_files,
                             const std::string& hostname, const ExecutorOptions& options) {
    auto ex = std::make_shared<Executor>(api, root, actions, state_files, hostname, options);
    return ex->execute();
}

int sync_worker_count_from(const char* env_value, const nlohmann::json& app_conf, unsigned processors) {
    long long n = 0;
    auto parse = [](const std::string& text) -> long long {
        std::size_t b = text.find_first_not_of(" \t\n");
        std::size_t e = text.find_last_not_of(" \t\n");
        if (b == std::string::npos) return 0;
        std::string t = text.substr(b, e - b + 1);
        char* end = nullptr;
        errno = 0;
        long long v = std::strtoll(t.c_str(), &end, 10);
        if (errno != 0 || end == t.c_str() || *end != '\0') return 0;
        return v;
    };
    if (env_value) {
        n = parse(env_value);
    } else if (app_conf.is_object() && app_conf.contains("sync_workers")) {
        const auto& v = app_conf["sync_workers"];
        if (v.is_number_integer()) {
            n = v.get<long long>();
        } else if (v.is_number_float()) {
            // Clamped before the cast: a double beyond long long's range
            // (1e30) has no defined conversion.
            const double d = v.get<double>();
            n = std::isfinite(d) ? static_cast<long long>(std::clamp(d, -1e9, 1e9)) : 0;
        } else if (v.is_string()) {
            n = parse(v.get<std::string>());
        }
    }
    if (n <= 0) n = std::min<long long>(16, static_cast<long long>(processors == 0 ? 4 : processors) + 4);
    return static_cast<int>(std::clamp<long long>(n, 1, 32));
}

int _sync_worker_count() {
    return sync_worker_count_from(std::getenv("LUMVALE_SYNC_WORKERS"), read_app_conf(),
                                  std::thread::hardware_concurrency());
}

std::vector<TransferItem> recent_transfers(const std::vector<std::pair<std::string, std::string>>& running,
                                           const std::vector<std::pair<std::string, std::string>>& finished) {
    std::vector<TransferItem> out;
    for (const auto& [path, kind] : running) {
        if (out.size() >= TRANSFER_RECENT_MAX) return out;
        out.push_back({path, kind, "active"});
    }
    std::size_t room = TRANSFER_RECENT_MAX - out.size();
    std::size_t from = finished.size() > room ? finished.size() - room : 0;
    for (std::size_t i = from; i < finished.size(); ++i) out.push_back({finished[i].first, finished[i].second, "done"});
    return out;
}

std::string format_bit_rate(double bytes_per_second) {
    double b = 8 * bytes_per_second;
    if (b >= 1000000) return fmt::sprintf("%.1f Mbps", b / 1000000);
    return fmt::sprintf("%.0f kbps", b / 1000);
}

void ThroughputStats::add(double rate) {
    samples += 1;
    sum += rate;
    high = std::max(high, rate);
    low = low < 0 ? rate : std::min(low, rate);
}

std::string statistics_line(const ThroughputStats& up, const ThroughputStats& down) {
    auto one = [](const char* arrow, const ThroughputStats& s) {
        return std::string(arrow) + " avg " + format_bit_rate(s.sum / s.samples) + ", peak " +
               format_bit_rate(s.high) + ", low " + format_bit_rate(s.low);
    };
    std::vector<std::string> parts;
    if (up.samples > 0) parts.push_back(one("↑", up));
    if (down.samples > 0) parts.push_back(one("↓", down));
    if (parts.empty()) return "";
    return parts.size() == 1 ? parts[0] : parts[0] + "   " + parts[1];
}

std::string move_aside(const RootDir& root, const std::string& relpath, const std::string& label, double now) {
    // The copy goes beside the real file, under the real folder names (a
    // folder stored in another normalisation included).
    const std::string disk = root.on_disk(relpath);
    Place from = root.place(disk);
    for (int counter = 1; counter < 1000; ++counter) {
        std::string copy_name = fs::path(conflict_name(disk, label, now, counter)).filename().string();
        // RENAME_NOREPLACE: an existing copy is never overwritten, even by a race.
        if (rename_noreplace(from, copy_name)) return conflict_name(relpath, label, now, counter);
    }
    throw_io_error("move aside", disk, EEXIST);
}

std::string move_aside(const fs::path& root, const std::string& relpath, const std::string& label, double now) {
    return move_aside(RootDir(root), relpath, label, now);
}

}  // namespace lumvale

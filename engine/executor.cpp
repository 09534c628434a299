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
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "base/errors.h"
#include "base/json_truth.h"
#include "base/utf8.h"
#include "diag/log.h"
#include "engine/api.h"
#include "engine/bandwidth.h"
#include "engine/console.h"
#include "engine/kill_point.h"
#include "engine/paths.h"
#include "engine/scan.h"

namespace fs = std::filesystem;

namespace lumvale {

namespace {

constexpr std::size_t FINISHED_KEPT = 20;
constexpr double REPORT_INTERVAL = 0.5;
constexpr int PROGRESS_EVENT_TICKS = 60;  // every 30 s
constexpr std::size_t PROGRESS_EVENT_MIN_PLAN = 200;

double wall_now() { return system_clock().now(); }

// The local file's status as the scan records it; nothing when absent.
std::optional<FileRecord> local_status(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    FileRecord r;
    r.size = static_cast<std::int64_t>(st.st_size);
    r.mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    return r;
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

class Executor {
public:
    Executor(const Api& api, const fs::path& root, const Plan& plan, FileMap& files, const std::string& hostname,
             const ExecutorOptions& options)
        : api_(api), root_(root), plan_(plan), run_(files), hostname_(hostname), opt_(options) {}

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
    void carry_out(const Action& a);
    void guard_unchanged(const Action& a, const fs::path& local);
    void reporter_loop();
    void sample_throughput();
    void publish(bool active, double rate);
    std::vector<TransferItem> recent_locked();

    const Api& api_;
    fs::path root_;
    const Plan& plan_;
    Run run_;
    std::string hostname_;
    const ExecutorOptions& opt_;

    RateMeter up_meter_, down_meter_;
    std::optional<RateLimiter> up_limiter_, down_limiter_;
    std::mutex stats_mutex_;
    ThroughputStats up_stats_, down_stats_;

    std::mutex stop_mutex_;
    std::condition_variable stop_cv_;
    bool stop_ = false;
};

void Executor::guard_unchanged(const Action& a, const fs::path& local) {
    if (!opt_.local_scan) return;
    auto it = opt_.local_scan->find(a.path);
    std::optional<FileRecord> now = local_status(local);
    bool same;
    if (it == opt_.local_scan->end()) {
        same = !now.has_value();
    } else {
        same = now && now->size == it->second.size && std::abs(now->mtime - it->second.mtime) < 0.000001;
    }
    if (!same) throw ChangedOnDisk("the local file changed since the scan; left as it is for the next pass");
}

void Executor::carry_out(const Action& a) {
    const fs::path local = resolve_local_path(root_, a.path);
    auto set_base = [&](FileRecord rec) {
        std::lock_guard<std::mutex> lock(run_.mutex);
        run_.files[a.path] = std::move(rec);
    };
    auto drop_base = [&] {
        std::lock_guard<std::mutex> lock(run_.mutex);
        run_.files.erase(a.path);
    };
    auto need_entry = [&]() -> const ManifestEntry& {
        const ManifestEntry* e = a.entry();
        if (!e) throw std::runtime_error("action " + std::string(action_kind_name(a.kind)) + " " + a.path +
                                         " carries no manifest entry");
        return *e;
    };
    // The download replaces the local file only if that is still what the
    // plan was made from: a download takes long, and an edit saved while the
    // body arrived must not be overwritten (the next pass sees a conflict).
    // `was_moved_aside`: the plan's local file was set aside, so the path
    // must still be free.
    auto download_entry = [&](const ManifestEntry& e, bool was_moved_aside) {
        FileRecord rec = e.record();  // fails before any transfer when size or mtime is missing
        api_.download(a.path, local, rec.mtime, &down_meter_, down_limiter_ ? &*down_limiter_ : nullptr, [&] {
            if (!was_moved_aside) {
                guard_unchanged(a, local);
            } else if (struct stat st {}; ::lstat(local.c_str(), &st) == 0) {
                throw ChangedOnDisk("a new local file appeared while the server's version arrived; "
                                    "left as it is for the next pass");
            }
        });
        set_base(std::move(rec));
    };

    switch (a.kind) {
        case ActionKind::download: {
            const ManifestEntry& e = need_entry();
            guard_unchanged(a, local);
            download_entry(e, false);
            say(opt_.quiet, "  ↓ " + a.path);
            break;
        }
        case ActionKind::upload: {
            std::optional<std::string> expected;
            {
                std::lock_guard<std::mutex> lock(run_.mutex);
                auto it = run_.files.find(a.path);
                if (it != run_.files.end() && !it->second.sha256.empty()) expected = it->second.sha256;
            }
            // Size and time from before the upload: if the file changes while
            // it is sent, the next scan sees a newer time and sends it again.
            std::optional<FileRecord> before = local_status(local);
            if (!before) throw_io_error("stat", local.string(), ENOENT);
            nlohmann::json answer =
                api_.upload(a.path, local, &up_meter_, up_limiter_ ? &*up_limiter_ : nullptr, expected);
            kill_point("upload:answered");
            auto sha = answer.find("sha256");
            if (sha == answer.end() || !sha->is_string()) {
                throw std::runtime_error("upload answer for " + a.path + " carries no sha256");
            }
            std::optional<FileRecord> after = local_status(local);
            FileRecord rec = *before;
            if (after && after->size == before->size && after->mtime == before->mtime) rec = *after;
            rec.sha256 = sha->get<std::string>();
            {
                std::lock_guard<std::mutex> lock(run_.mutex);
                run_.files[a.path] = rec;
                run_.result.confirmed.insert(a.path);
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
            guard_unchanged(a, local);
            if (::unlink(local.c_str()) != 0 && errno != ENOENT) throw_io_error("remove", local.string(), errno);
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
            const ManifestEntry& e = need_entry();
            e.record();  // refuse an undownloadable entry before moving anything
            std::string copy = move_aside(root_, a.path, "conflict from " + hostname_, wall_now());
            kill_point("conflict:moved-aside");
            download_entry(e, true);
            say(opt_.quiet, "  ⚠ conflict: " + a.path + " — your version saved as '" +
                                fs::path(copy).filename().string() + "'");
            break;
        }
        case ActionKind::ro_localchange: {
            struct stat st {};
            if (::lstat(local.c_str(), &st) == 0) {
                std::string copy = move_aside(root_, a.path, "local copy", wall_now());
                kill_point("ro_localchange:moved-aside");
                say(opt_.quiet, "  ⚠ read-only: " + a.path + " — your edit saved as '" +
                                    fs::path(copy).filename().string() + "'");
            }
            const ManifestEntry* e = a.entry();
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
    const auto total = static_cast<std::int64_t>(plan_.size());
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
    if (unhandled) std::rethrow_exception(unhandled);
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
    _write_transfer(root_, active, static_cast<std::int64_t>(plan_.size()), done, recent_locked(), rate);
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
            std::int64_t done;
            {
                std::lock_guard<std::mutex> g(run_.mutex);
                done = run_.finished;
            }
            auto total = static_cast<std::int64_t>(plan_.size());
            if (plan_.size() >= PROGRESS_EVENT_MIN_PLAN && tick % PROGRESS_EVENT_TICKS == 0 && done > 0 &&
                done < total) {
                std::string line = fmt::sprintf("Syncing… %d of %d done", done, total);
                std::string stats;
                {
                    std::lock_guard<std::mutex> g(stats_mutex_);
                    stats = statistics_line(up_stats_, down_stats_);
                }
                if (!stats.empty()) line += "   ·   " + stats;
                if (opt_.record_event) opt_.record_event(line);
                if (opt_.push_journal) opt_.push_journal();
            }
        } catch (...) {
            // Progress reporting never disturbs the transfers.
        }
        lock.lock();
    }
}

ExecutorResult Executor::execute() {
    const auto total = static_cast<std::int64_t>(plan_.size());
    if (opt_.progress) {
        nlohmann::json items = nlohmann::json::array();
        for (const auto& a : plan_) {
            items.push_back({{"action", std::string(action_kind_name(a.kind))},
                             {"path", a.path},
                             {"kind", std::string(display_kind(a.kind))}});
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

    nlohmann::json app_conf = read_app_conf();
    if (auto bps = upload_limit_bps(app_conf); bps > 0) up_limiter_.emplace(static_cast<double>(bps));
    if (auto bps = download_limit_bps(app_conf); bps > 0) down_limiter_.emplace(static_cast<double>(bps));
    if (!plan_.empty()) _write_transfer(root_, true, total, 0, {}, 0);

    std::thread reporter([this] { reporter_loop(); });
    std::exception_ptr escaped;
    int workers = opt_.workers > 0 ? std::min(opt_.workers, 32) : _sync_worker_count();
    if (workers <= 1 || plan_.size() <= 1) {
        try {
            for (std::size_t i = 0; i < plan_.size(); ++i) run_action(i);
        } catch (...) {
            escaped = std::current_exception();
        }
    } else {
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
        auto n = static_cast<std::size_t>(workers);
        for (std::size_t t = 0; t < std::min(n, plan_.size()); ++t) pool.emplace_back(worker);
        for (auto& t : pool) t.join();
        // The first error in plan order is the one the caller sees.
        for (auto& e : errors) {
            if (e) {
                escaped = e;
                break;
            }
        }
    }

    {
        std::lock_guard<std::mutex> lock(stop_mutex_);
        stop_ = true;
    }
    stop_cv_.notify_all();
    reporter.join();  // wakes at once on the stop signal
    if (escaped) std::rethrow_exception(escaped);

    if (!plan_.empty()) publish(false, 0);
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

ExecutorResult apply_actions(const Api& api, const fs::path& root, const Plan& actions, FileMap& state_files,
                             const std::string& hostname, const ExecutorOptions& options) {
    Executor ex(api, root, actions, state_files, hostname, options);
    return ex.execute();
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
            n = static_cast<long long>(v.get<double>());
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

std::string move_aside(const fs::path& root, const std::string& relpath, const std::string& label, double now) {
    const fs::path from = resolve_local_path(root, relpath);
    for (int counter = 1; counter < 1000; ++counter) {
        std::string copy = conflict_name(relpath, label, now, counter);
        fs::path to = root / copy;
        // RENAME_NOREPLACE: an existing copy is never overwritten, even by a race.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return copy;
        if (errno != EEXIST) throw_io_error("move aside", from.string() + " -> " + to.string(), errno);
    }
    throw_io_error("move aside", from.string(), EEXIST);
}

}  // namespace lumvale

// Linux: inotify, one watch per folder of the tree.
//
// The thread sleeps in poll() on the inotify descriptor and a wake pipe
// (stop and the tests' simulated overflow), so an idle tree costs nothing.
// Writes count (IN_MODIFY): a new modification time alone arrives as one,
// not as an attribute change, and a file written without being closed must
// still sync. A burst is read in large batches and reported once per batch.
#ifdef __linux__

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/change_watcher.h"

namespace lumvale::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t TREE_EVENTS = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;
// Links to folders are not followed below the root, as the scan does not;
// the root itself may be a link.
constexpr std::uint32_t FOLDER_MASK = TREE_EVENTS | IN_DONT_FOLLOW;
constexpr std::uint32_t ROOT_MASK = TREE_EVENTS;
constexpr std::uint32_t ROOT_GONE = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

constexpr char WAKE_STOP = 's';
constexpr char WAKE_OVERFLOW = 'o';

std::string join(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

class InotifyChangeWatcher final : public ChangeWatcher {
public:
    explicit InotifyChangeWatcher(ChangeWatcherOptions options) : options_(std::move(options)) {}
    ~InotifyChangeWatcher() override { stop(); }

    WatchStart start(const fs::path& root, ChangeWatcherEvents events) override;
    void stop() override;
    bool running() const override { return running_; }
    void simulate_overflow() override { wake(WAKE_OVERFLOW); }

private:
    void run();
    void wake(char what);
    bool ignored(const std::string& name) const { return options_.ignored && options_.ignored(name); }
    // Adds a watch on `rel` and every folder below it; false when the
    // system (or the test limit) refused a watch for want of them.
    bool watch_tree(const std::string& rel);
    int add_watch(const std::string& rel, std::uint32_t mask);
    void forget_tree(const std::string& rel);
    // Handles one event; false when the root went away.
    bool handle(const inotify_event& ev, std::optional<std::string>& changed);
    void fall_back(WatchFallback why);
    void close_all();

    ChangeWatcherOptions options_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    int fd_ = -1;
    int wake_[2] = {-1, -1};

    // The watching thread's own, from start() until it is joined.
    fs::path root_;
    ChangeWatcherEvents events_;
    int root_wd_ = -1;
    std::unordered_map<int, std::string> wd_path_;
    std::map<std::string, int> path_wd_;
    bool limit_reported_ = false;
};

WatchStart InotifyChangeWatcher::start(const fs::path& root, ChangeWatcherEvents events) {
    stop();
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return WatchStart::failed;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return WatchStart::failed;
    if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
        close_all();
        return WatchStart::failed;
    }
    root_ = root;
    events_ = std::move(events);
    limit_reported_ = false;
    root_wd_ = add_watch("", ROOT_MASK);
    if (root_wd_ < 0) {
        close_all();
        return WatchStart::failed;
    }
    running_ = true;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        running_ = false;
        close_all();
        return WatchStart::failed;
    }
    return WatchStart::started;
}

void InotifyChangeWatcher::stop() {
    wake(WAKE_STOP);
    if (thread_.joinable()) thread_.join();
    running_ = false;
    close_all();
}

void InotifyChangeWatcher::wake(char what) {
    if (wake_[1] < 0) return;
    ssize_t n;
    do {
        n = ::write(wake_[1], &what, 1);
    } while (n < 0 && errno == EINTR);
}

void InotifyChangeWatcher::close_all() {
    for (int* fd : {&fd_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    wd_path_.clear();
    path_wd_.clear();
    root_wd_ = -1;
}

int InotifyChangeWatcher::add_watch(const std::string& rel, std::uint32_t mask) {
    if (options_.max_watches > 0 && wd_path_.size() >= options_.max_watches) {
        errno = ENOSPC;
        return -1;
    }
    const fs::path where = rel.empty() ? root_ : root_ / rel;
    const int wd = ::inotify_add_watch(fd_, where.c_str(), mask);
    if (wd < 0) return -1;
    // A folder met again under a new name keeps its watch; only the name moves.
    auto old = wd_path_.find(wd);
    if (old != wd_path_.end()) path_wd_.erase(old->second);
    wd_path_[wd] = rel;
    path_wd_[rel] = wd;
    return wd;
}

bool InotifyChangeWatcher::watch_tree(const std::string& top) {
    std::vector<std::string> todo{top};
    while (!todo.empty()) {
        const std::string rel = std::move(todo.back());
        todo.pop_back();
        if (!rel.empty() && add_watch(rel, FOLDER_MASK) < 0) {
            if (errno == ENOSPC) return false;
            continue;  // gone meanwhile or not ours to read: the scan skips it too
        }
        std::error_code ec;
        fs::directory_iterator it(rel.empty() ? root_ : root_ / rel, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code kind_ec;
            if (!it->is_directory(kind_ec) || it->is_symlink(kind_ec)) continue;
            const std::string name = it->path().filename().string();
            if (!ignored(name)) todo.push_back(join(rel, name));
        }
    }
    return true;
}

void InotifyChangeWatcher::forget_tree(const std::string& rel) {
    for (auto it = path_wd_.lower_bound(rel); it != path_wd_.end();) {
        const std::string& p = it->first;
        if (p.compare(0, rel.size(), rel) != 0) break;
        if (p.size() != rel.size() && p[rel.size()] != '/') {
            ++it;  // "a b" sorts between "a" and "a/x"
            continue;
        }
        ::inotify_rm_watch(fd_, it->second);
        wd_path_.erase(it->second);
        it = path_wd_.erase(it);
    }
}

void InotifyChangeWatcher::fall_back(WatchFallback why) {
    try {
        if (events_.on_fallback) events_.on_fallback(why);
    } catch (...) {
    }
}

bool InotifyChangeWatcher::handle(const inotify_event& ev, std::optional<std::string>& changed) {
    if (ev.mask & IN_Q_OVERFLOW) {
        fall_back(WatchFallback::overflow);
        return true;
    }
    if (ev.wd == root_wd_ && (ev.mask & ROOT_GONE)) return false;
    auto at = wd_path_.find(ev.wd);
    if (at == wd_path_.end()) return true;  // a watch already let go
    if (ev.mask & IN_IGNORED) {
        path_wd_.erase(at->second);
        wd_path_.erase(at);
        return true;
    }
    // A folder's own move or deletion is also reported, by name, in its parent.
    if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) return true;
    const std::string name = ev.len > 0 ? std::string(ev.name) : std::string();
    if (!name.empty() && ignored(name)) return true;
    const std::string rel = name.empty() ? at->second : join(at->second, name);
    if (!name.empty() && (ev.mask & IN_ISDIR)) {
        if (ev.mask & (IN_MOVED_FROM | IN_DELETE)) forget_tree(rel);
        if ((ev.mask & (IN_CREATE | IN_MOVED_TO)) && !watch_tree(rel) && !limit_reported_) {
            limit_reported_ = true;
            fall_back(WatchFallback::watch_limit);
        }
    }
    if (!changed) changed = rel;
    return true;
}

void InotifyChangeWatcher::run() {
    // Named, so its share of the process's time can be told apart.
    ::pthread_setname_np(::pthread_self(), "lv-watch");
    if (!watch_tree("")) {
        limit_reported_ = true;
        fall_back(WatchFallback::watch_limit);
    }
    try {
        if (events_.on_ready) events_.on_ready(wd_path_.size());
    } catch (...) {
    }
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) {
            char what[64];
            const ssize_t n = ::read(wake_[0], what, sizeof what);
            for (ssize_t i = 0; i < n; ++i) {
                if (what[i] == WAKE_STOP) return;
                if (what[i] == WAKE_OVERFLOW) fall_back(WatchFallback::overflow);
            }
        }
        if (!fds[0].revents) continue;
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) continue;  // EAGAIN or EINTR: poll again
        std::optional<std::string> changed;
        bool root_here = true;
        for (ssize_t off = 0; off < n && root_here;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            root_here = handle(*ev, changed);
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
        // One word per batch read: a burst of saves is a handful of calls.
        if (changed) {
            try {
                if (events_.on_change) events_.on_change(*changed);
            } catch (...) {
            }
        }
        if (!root_here) {
            running_ = false;
            fall_back(WatchFallback::root_changed);
            return;
        }
    }
}

}  // namespace

std::unique_ptr<ChangeWatcher> make_change_watcher(ChangeWatcherOptions options) {
    return std::make_unique<InotifyChangeWatcher>(std::move(options));
}

}  // namespace lumvale::platform

#endif  // __linux__

#include "engine/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/atomic_write.h"
#include "base/json_file.h"
#include "base/owner_only.h"
#include "diag/log.h"
#include "engine/error_wording.h"
#include "platform/fd_lock.h"

namespace lumvale {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Replacements of the journal seen while waiting for its lock after which an
// appender gives up; each takes a whole rewrite, so this is never reached.
constexpr int MAX_LOCK_ATTEMPTS = 100;

// An open journal with a flock held; closing the descriptor releases it.
class JournalLock {
public:
    JournalLock() = default;
    JournalLock(JournalLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    JournalLock& operator=(JournalLock&&) = delete;
    ~JournalLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

    // Opens the journal (creating it when missing) and takes the lock `op`.
    // A rewrite renames a new file over the journal while it holds the
    // exclusive lock; whoever waited on the old file then holds a lock on a
    // file nobody reads any more, so it starts again on the new one.
    static JournalLock take(const fs::path& path, int flags, platform::FdLock op) {
        for (int attempt = 0; attempt < MAX_LOCK_ATTEMPTS; ++attempt) {
            int fd = open_owner_only_file(path, flags);
            if (fd < 0) return {};
            int rc = platform::lock_fd(fd, op);
            // A file system without flock: go on unprotected rather than lose the event.
            if (rc != 0) return JournalLock(fd);
            struct stat held {}, current {};
            if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &current) == 0 &&
                held.st_dev == current.st_dev && held.st_ino == current.st_ino) {
                return JournalLock(fd);
            }
            ::close(fd);
        }
        return {};
    }

private:
    explicit JournalLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

double event_ts(const json& event) {
    auto it = event.find("ts");
    return it != event.end() && it->is_number() ? it->get<double>() : 0.0;
}

bool event_sent(const json& event) {
    auto it = event.find("sent");
    return it != event.end() && it->is_boolean() && it->get<bool>();
}

// The events of a journal's text that are at most 24 hours old, the newest
// 1000 of them, oldest first; bad lines skipped.
std::vector<json> parse_events(std::string_view text, double now) {
    std::vector<json> events;
    const double oldest = now - EVENTS_MAX_AGE;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        json event = json::parse(line, nullptr, false);
        if (!event.is_object()) continue;  // not JSON, or not an event
        if (event_ts(event) >= oldest) events.push_back(std::move(event));
    }
    if (events.size() > EVENTS_MAX) {
        events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(EVENTS_MAX));
    }
    return events;
}

// The whole file, or nothing when it cannot be read to the end (a rewrite
// from part of it would drop the rest).
std::optional<std::string> read_all(int fd) {
    std::string out;
    if (::lseek(fd, 0, SEEK_SET) < 0) return std::nullopt;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// Under the exclusive lock, replaces the journal by what `edit` makes of its
// current text. The new file is renamed over the journal before the lock is
// released, so no append can land in between and be lost.
template <class Edit>
void rewrite_locked(const Store& store, Edit&& edit) {
    try {
        store.ensure_dir();
        const fs::path path = events_path(store);
        JournalLock lock = JournalLock::take(path, O_RDWR, platform::FdLock::exclusive);
        if (!lock) return;
        // Every rewrite holds this lock: a temporary found now is a killed writer's.
        remove_leftover_temporaries(store.dir(), EVENTS_TEMP_PREFIX);
        std::optional<std::string> current = read_all(lock.fd());
        if (!current) return;
        std::vector<json> events = edit(*current);
        std::string text;
        for (const json& event : events) {
            text += to_json_text(event);
            text += '\n';
        }
        AtomicWriteOptions options;
        options.temp_prefix = std::string(EVENTS_TEMP_PREFIX);
        options.owner_only = true;
        atomic_write(path, text, options);
    } catch (const std::exception& e) {
        log.debug("journal: rewrite failed: %s", e.what());
    }
}

// What identifies an event across a re-read: everything but its `sent` flag.
std::string identity(json event) {
    event.erase("sent");
    return event.dump();
}

json log_item(const json& event) {
    auto files = event.find("files");
    return json{{"ts", event.value("ts", json(0))},
                {"level", event.value("level", json())},
                {"message", event.value("message", json())},
                {"detail", files != event.end() ? *files : json()}};
}

}  // namespace

fs::path events_path(const Store& store) { return store.dir() / EVENTS_FILE; }

void append_event(const Store& store, std::string_view level, std::string_view message,
                  const json& files, const Clock& clock) {
    try {
        nlohmann::ordered_json event;
        event["ts"] = clock.now();
        event["level"] = std::string(level);
        event["message"] = std::string(message);
        event["sent"] = false;
        if (files.is_array() && !files.empty()) {
            json cut = json::array();
            for (std::size_t i = 0; i < files.size() && i < EVENT_FILES_MAX; ++i) cut.push_back(files[i]);
            event["files"] = std::move(cut);
        }
        std::string line = to_json_text(event) + "\n";

        store.ensure_dir();
        JournalLock lock = JournalLock::take(events_path(store), O_WRONLY | O_APPEND, platform::FdLock::shared);
        if (!lock) return;
        // One write per line: with O_APPEND, lines of several processes never mix.
        ssize_t n;
        do {
            n = ::write(lock.fd(), line.data(), line.size());
        } while (n < 0 && errno == EINTR);
    } catch (const std::exception& e) {
        log.debug("journal: append failed: %s", e.what());
    }
}

void append_heartbeat(const Store& store, std::string_view message, double min_interval,
                      const Clock& clock) {
    std::vector<json> events = load_events(store, clock);
    if (!events.empty()) {
        const json& newest = events.back();
        if (newest.value("level", json()) == "ok" && newest.value("message", json()) == message &&
            clock.now() - event_ts(newest) < min_interval) {
            return;
        }
    }
    append_event(store, "ok", message, nullptr, clock);
}

std::vector<json> load_events(const Store& store, const Clock& clock) {
    try {
        return parse_events(read_file_text(events_path(store)), clock.now());
    } catch (const std::exception&) {
        return {};
    }
}

void _rewrite_events(const Store& store, const std::vector<json>& events) {
    rewrite_locked(store, [&](const std::string&) { return events; });
}

void push_events(const Store& store, const UploadLogs& upload_logs, const Clock& clock) {
    std::vector<json> events = load_events(store, clock);
    std::vector<const json*> unsent;
    for (const json& event : events) {
        if (!event_sent(event)) unsent.push_back(&event);
    }
    std::unordered_set<std::string> uploaded;
    if (!unsent.empty()) {
        json items = json::array();
        std::size_t first = unsent.size() > EVENTS_PUSH_MAX ? unsent.size() - EVENTS_PUSH_MAX : 0;
        for (std::size_t i = first; i < unsent.size(); ++i) items.push_back(log_item(*unsent[i]));
        try {
            upload_logs(items);
            // Events beyond the newest 500 are marked too and never uploaded.
            for (const json* event : unsent) uploaded.insert(identity(*event));
        } catch (const std::exception& e) {
            log.debug("journal: push failed, events stay unsent: %s", error_text(e));
        } catch (...) {
            log.debug("journal: push failed, events stay unsent");
        }
    }
    // The journal is read again under the lock, so events appended while the
    // upload ran are kept (and stay unsent); it is pruned as it is loaded.
    const double now = clock.now();
    rewrite_locked(store, [&](const std::string& current) {
        std::vector<json> kept = parse_events(current, now);
        if (!uploaded.empty()) {
            for (json& event : kept) {
                if (!event_sent(event) && uploaded.count(identity(event))) event["sent"] = true;
            }
        }
        return kept;
    });
}

}  // namespace lumvale

// Bandwidth caps and throughput metering for transfers.
//
// Upload and download each get one RateMeter and one RateLimiter per sync
// pass, shared by every worker of that direction, so a cap holds for the
// direction's sum rather than per file. Caps come from the environment and
// the application configuration (~/.lumvale-app.json), in KiB/s, 0 meaning
// unlimited; the functions below turn them into bytes per second.
//
// Threading: RateMeter and RateLimiter are safe to share between threads;
// each guards its state with its own lock. ThrottledFile belongs to one
// request at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"

namespace lumvale {

// Bytes per second over a rolling window (3 s by default).
class RateMeter {
public:
    explicit RateMeter(double window = 3.0, Clock& clock = system_clock());

    // Records n bytes as moved now.
    void add(std::int64_t n);
    // Bytes in the window divided by the full window, also while the meter
    // is younger than the window; 0 for a zero window.
    double rate();

    double window() const { return window_; }

private:
    void drop_old(double now);

    const double window_;
    Clock& clock_;
    std::mutex mutex_;
    std::deque<std::pair<double, std::int64_t>> samples_;  // (monotonic time, bytes), oldest first
};

// Token bucket in bytes per second. The bucket starts full (one second's
// worth passes at once), saves up at most one second's worth, and goes into
// debt for pieces larger than what it holds. Debt is never forgiven: the
// next consumer, on any thread, waits it off.
class RateLimiter {
public:
    // Longest sleep of one consume() call; what is left stays as debt.
    static constexpr double MAX_WAIT = 5.0;

    // rate_bps <= 0 means no limit.
    explicit RateLimiter(double rate_bps, Clock& clock = system_clock());

    // Blocks the calling thread until n bytes may pass under the cap, but
    // never longer than MAX_WAIT. Sleeps outside the lock so other threads
    // can take their share of the debt meanwhile.
    void consume(std::int64_t n);

    // The accounting half of consume(): refills, takes n bytes and returns
    // the full wait they owe (not capped), without sleeping. Four calls of
    // 1 MiB at the same moment on a full 1 MiB/s bucket give 0, 1, 2 and 3.
    double reserve(std::int64_t n);

    double rate() const { return rate_; }

private:
    const double rate_;
    Clock& clock_;
    std::mutex mutex_;
    double allowance_;
    double last_;
};

// The upload body: a file opened for reading whose every block, as the HTTP
// client reads it, first passes the limiter and then counts on the meter.
// It reports its size (taken when it is opened), so the request carries one
// Content-Length header and is never sent chunked. Not thread-safe.
class ThrottledFile {
public:
    // Throws IoError when the file cannot be opened. meter and limiter may
    // be null and must outlive the body. chunk 0 means CHUNK (1 MiB).
    explicit ThrottledFile(const std::filesystem::path& path, RateMeter* meter = nullptr,
                           RateLimiter* limiter = nullptr, std::size_t chunk = 0);
    // The same over a file opened by the caller (say, beneath the sync root
    // without following links); the body takes the descriptor over and
    // closes it. `name` is the file's name in messages.
    ThrottledFile(int fd, std::string name, RateMeter* meter = nullptr, RateLimiter* limiter = nullptr,
                  std::size_t chunk = 0);
    ~ThrottledFile();
    ThrottledFile(const ThrottledFile&) = delete;
    ThrottledFile& operator=(const ThrottledFile&) = delete;

    std::int64_t size() const { return size_; }
    // Modification time of the open file, epoch seconds with fraction.
    double mtime() const { return mtime_; }

    // Reads up to amt bytes into out (amt < 0 means chunk); returns how many,
    // 0 at the end of the file. Throws IoError on a read failure, and when
    // the read reaching the end finds the file's size or modification time
    // changed since it was opened (the bytes read are then no one version).
    std::size_t read(char* out, std::int64_t amt);
    // The same, returning the bytes.
    std::string read(std::int64_t amt = -1);
    // Calls fn with successive blocks of `chunk` bytes until the end.
    template <class Fn>
    void for_each_block(Fn&& fn) {
        for (;;) {
            std::string block = read(-1);
            if (block.empty()) return;
            fn(std::string_view(block));
        }
    }

    // Moves the read position to offset (from the start); throws IoError.
    void seek(std::int64_t offset);
    std::int64_t tell() const;
    // Closes the file; errors are ignored. Later reads fail.
    void close() noexcept;

private:
    void take_status();

    int fd_ = -1;
    std::string path_;
    std::int64_t size_ = 0;
    double mtime_ = 0;
    RateMeter* meter_;
    RateLimiter* limiter_;
    std::size_t chunk_;
};

// ---- Caps from settings ---------------------------------------------------
//
// Precedence per direction: the direction's environment variable, then
// LUMVALE_BW_LIMIT_KBPS, then the direction's key in the application
// configuration (when present, even with 0), then the older combined key
// bw_limit_kbps, then unlimited. A variable that does not hold a whole
// number is passed over.

inline constexpr const char* UP_LIMIT_ENV = "LUMVALE_BW_UP_LIMIT_KBPS";
inline constexpr const char* DOWN_LIMIT_ENV = "LUMVALE_BW_DOWN_LIMIT_KBPS";
inline constexpr const char* LIMIT_ENV = "LUMVALE_BW_LIMIT_KBPS";
inline constexpr const char* UP_LIMIT_KEY = "bw_up_limit_kbps";
inline constexpr const char* DOWN_LIMIT_KEY = "bw_down_limit_kbps";
inline constexpr const char* LIMIT_KEY = "bw_limit_kbps";

// The application configuration file as the engine reads it: the object in
// ~/.lumvale-app.json, or null when the file is missing, unreadable, not
// valid JSON or not an object. Read anew on every call; never throws. The
// engine reads this file directly (the desktop app owns its writing).
std::filesystem::path app_conf_path();
nlohmann::json read_app_conf();

// The KiB/s value stored under key in app_conf (as read_app_conf gives it):
// a whole number, null or "" counting as 0 and a negative value as 0;
// nothing when app_conf is not an object, the key is absent, or the value is
// not a number (a string holding a whole number counts as that number).
std::optional<std::int64_t> _conf_kbps(const nlohmann::json& app_conf, std::string_view key);

// One direction's cap in bytes per second, 0 for none.
std::int64_t _dir_limit_bps(const nlohmann::json& app_conf, std::string_view conf_key,
                            const char* dir_env);

std::int64_t upload_limit_bps(const nlohmann::json& app_conf);
std::int64_t download_limit_bps(const nlohmann::json& app_conf);
// The same, reading the application configuration file anew.
std::int64_t upload_limit_bps();
std::int64_t download_limit_bps();

}  // namespace lumvale

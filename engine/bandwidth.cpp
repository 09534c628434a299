/*
 * Paces and measures file transfers and works out how fast they may go. Each block a ThrottledFile
 * reads is charged to a RateLimiter, which may put the calling thread to sleep, and is then
 * recorded on a RateMeter. The size and modification time taken at opening are what the read
 * reaching the end compares against. Caps come from environment variables or the JSON settings and
 * leave here in bytes per second, where 0 means no limit, just as the RateLimiter constructor
 * reads it.
 */
#include "engine/bandwidth.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/errors.h"
#include "base/json_file.h"
#include "engine/paths.h"

namespace lumvale {

// ---- RateMeter --------------------------------------------------------------

RateMeter::RateMeter(double window, Clock& clock) : window_(window), clock_(clock) {}

// Both callers hold mutex_ here. A sample exactly window_ old stays: with a 3 s window at time 10,
// one taken at 7 is kept and one taken at 6.9 goes.
void RateMeter::drop_old(double now) {
    while (!samples_.empty() && samples_.front().first < now - window_) samples_.pop_front();
}

void RateMeter::add(std::int64_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Read under the lock, so samples join the deque in time order; drop_old() looks only at the
    // front and relies on that.
    double now = clock_.monotonic();
    samples_.emplace_back(now, n);
    drop_old(now);
}

double RateMeter::rate() {
    std::lock_guard<std::mutex> lock(mutex_);
    drop_old(clock_.monotonic());
    if (window_ == 0) return 0;
    std::int64_t sum = 0;
    for (const auto& s : samples_) sum += s.second;
    return static_cast<double>(sum) / window_;
}

// ---- RateLimiter ------------------------------------------------------------

RateLimiter::RateLimiter(double rate_bps, Clock& clock)
    : rate_(rate_bps > 0 ? rate_bps : 0), clock_(clock), allowance_(rate_), last_(clock.monotonic()) {}

double RateLimiter::reserve(std::int64_t n) {
    // rate_ is const, so it needs no lock. Returning here also keeps the division below away from
    // zero.
    if (rate_ <= 0) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    double now = clock_.monotonic();
    // At 100 bytes/s, a debt of 50 is down to 30 after 0.2 s, while a minute of idling still
    // leaves no more than 100 saved.
    allowance_ = std::min(rate_, allowance_ + (now - last_) * rate_);
    last_ = now;
    allowance_ -= static_cast<double>(n);
    // The time the refill needs to bring the balance back to zero: a debt of 30 at 100 bytes/s is
    // 0.3 s.
    return allowance_ >= 0 ? 0.0 : -allowance_ / rate_;
}

void RateLimiter::consume(std::int64_t n) {
    if (rate_ <= 0) return;
    double wait = reserve(n);
    // Sleeping does not touch allowance_; the time slept comes back as refill in the next
    // reserve(). Of an 8 s wait, 5 s are slept here and the other 3 s stay owed.
    if (wait > 0) clock_.sleep(std::min(wait, MAX_WAIT));
}

// ---- ThrottledFile ----------------------------------------------------------

ThrottledFile::ThrottledFile(const std::filesystem::path& path, RateMeter* meter,
                             RateLimiter* limiter, std::size_t chunk)
    : path_(path.string()), meter_(meter), limiter_(limiter), chunk_(chunk ? chunk : CHUNK) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw_io_error("open", path_, errno);
    take_status();
}

ThrottledFile::ThrottledFile(int fd, std::string name, RateMeter* meter, RateLimiter* limiter, std::size_t chunk)
    : fd_(fd), path_(std::move(name)), meter_(meter), limiter_(limiter), chunk_(chunk ? chunk : CHUNK) {
    if (fd_ < 0) throw_io_error("open", path_, EBADF);
    take_status();
}

// Both constructors end here. A constructor that throws gets no destructor call, so each failure
// closes the descriptor before throwing.
void ThrottledFile::take_status() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        // Saved first, because close() may overwrite errno.
        int err = errno;
        close();
        throw_io_error("stat", path_, err);
    }
    // Opening a folder read-only succeeds, so it has to be turned away here rather than at the
    // first read.
    if (S_ISDIR(st.st_mode)) {
        close();
        throw_io_error("open", path_, EISDIR);
    }
    size_ = st.st_size;
    mtime_ = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

ThrottledFile::~ThrottledFile() { close(); }

std::size_t ThrottledFile::read(char* out, std::int64_t amt) {
    std::size_t want = amt < 0 ? chunk_ : static_cast<std::size_t>(amt);
    // Comes before the descriptor check, so asking for nothing gives 0 even on a closed body.
    if (want == 0) return 0;
    if (fd_ < 0) throw_io_error("read", path_, EBADF);
    ssize_t got;
    do {
        got = ::read(fd_, out, want);
    } while (got < 0 && errno == EINTR);
    if (got < 0) throw_io_error("read", path_, errno);
    // At the end, before the last bytes go out: a file saved while it was
    // being read would reach the server half old and half new, a version
    // that never existed. Failing here cuts the upload short, so the server
    // keeps nothing of it and the next pass sends the new file.
    if (got == 0 || ::lseek(fd_, 0, SEEK_CUR) >= size_) {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) throw_io_error("stat", path_, errno);
        // Same arithmetic as in take_status(), so an untouched timestamp gives the identical
        // double and the exact comparison below holds.
        double mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
        if (st.st_size != size_ || mtime != mtime_) {
            throw IoError(path_ + " changed while it was being read; it is sent again on the next pass");
        }
    }
    if (got > 0) {
        // The limiter may sleep, so the meter stamps the bytes with the time they were let
        // through, not the time they were read.
        if (limiter_) limiter_->consume(got);
        if (meter_) meter_->add(got);
    }
    return static_cast<std::size_t>(got);
}

std::string ThrottledFile::read(std::int64_t amt) {
    std::string out(amt < 0 ? chunk_ : static_cast<std::size_t>(amt), '\0');
    // Trims the buffer to what arrived. At the end of the file that is an empty string, which is
    // what stops for_each_block().
    out.resize(read(out.data(), static_cast<std::int64_t>(out.size())));
    return out;
}

void ThrottledFile::seek(std::int64_t offset) {
    if (fd_ < 0 || ::lseek(fd_, offset, SEEK_SET) < 0) throw_io_error("seek", path_, fd_ < 0 ? EBADF : errno);
}

std::int64_t ThrottledFile::tell() const {
    if (fd_ < 0) throw_io_error("tell", path_, EBADF);
    off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    if (pos < 0) throw_io_error("tell", path_, errno);
    return pos;
}

void ThrottledFile::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close() do nothing, and makes read(), seek() and tell() report EBADF instead
    // of using a number the system may have given to another file.
    fd_ = -1;
}

// ---- Caps from settings -----------------------------------------------------

std::filesystem::path app_conf_path() {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset. The password entry comes next, and the last resort is
    // relative to the working directory.
    if (home && *home) return std::filesystem::path(home) / ".lumvale-app.json";
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return std::filesystem::path(pw->pw_dir) / ".lumvale-app.json";
    return ".lumvale-app.json";
}

nlohmann::json read_app_conf() {
    try {
        nlohmann::json conf = read_json_file(app_conf_path());
        if (conf.is_object()) return conf;
    } catch (const std::exception&) {
        // Missing, unreadable or malformed: the same as no settings at all.
    }
    return nullptr;
}

namespace {

// A whole number as Python's int() reads one: blanks around it and a sign
// allowed. Nothing for anything else, or when it does not fit.
std::optional<std::int64_t> parse_whole(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    // from_chars takes a minus but no plus, so the plus is removed by hand. "+-5" keeps its plus
    // and is therefore refused.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text: "12kb" parses as 12 but stops at the k.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// KiB/s to bytes/s; negatives are no limit and absurd values saturate.
std::int64_t kbps_to_bps(std::int64_t kbps) {
    if (kbps <= 0) return 0;
    // Clamping before the multiplication keeps the product from overflowing.
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max() / 1024;
    return std::min(kbps, most) * 1024;
}

}  // namespace

std::optional<std::int64_t> _conf_kbps(const nlohmann::json& app_conf, std::string_view key) {
    if (!app_conf.is_object()) return std::nullopt;
    auto it = app_conf.find(key);
    if (it == app_conf.end()) return std::nullopt;
    const nlohmann::json& v = *it;
    std::optional<std::int64_t> kbps;
    if (v.is_null()) {
        kbps = 0;
    } else if (v.is_number_integer()) {
        kbps = v.get<std::int64_t>();
    } else if (v.is_number_float()) {
        double d = v.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        // Casting a double outside the integer's range is undefined, so both bounds sit just
        // inside 2^63, about 9.22e18. In between, the cast drops the fraction.
        kbps = d >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
                           : d <= -9.2e18 ? 0 : static_cast<std::int64_t>(d);
    } else if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        // An empty string means 0 here, whereas an empty environment variable goes through
        // parse_whole() and is passed over.
        kbps = s.empty() ? std::optional<std::int64_t>(0) : parse_whole(s);
    } else {
        return std::nullopt;
    }
    if (!kbps) return std::nullopt;
    return std::max<std::int64_t>(*kbps, 0);
}

std::int64_t _dir_limit_bps(const nlohmann::json& app_conf, std::string_view conf_key,
                            const char* dir_env) {
    for (const char* name : {dir_env, LIMIT_ENV}) {
        const char* value = std::getenv(name);
        if (!value) continue;
        // Any whole number settles it, 0 and negatives included, and the settings are then not
        // consulted.
        if (auto kbps = parse_whole(value)) return kbps_to_bps(*kbps);
    }
    std::optional<std::int64_t> kbps = _conf_kbps(app_conf, conf_key);
    // Tests for a missing value, not for 0, so a direction key of 0 keeps the combined key out.
    if (!kbps) kbps = _conf_kbps(app_conf, LIMIT_KEY);
    return kbps_to_bps(kbps.value_or(0));
}

std::int64_t upload_limit_bps(const nlohmann::json& app_conf) {
    return _dir_limit_bps(app_conf, UP_LIMIT_KEY, UP_LIMIT_ENV);
}

std::int64_t download_limit_bps(const nlohmann::json& app_conf) {
    return _dir_limit_bps(app_conf, DOWN_LIMIT_KEY, DOWN_LIMIT_ENV);
}

std::int64_t upload_limit_bps() { return upload_limit_bps(read_app_conf()); }
std::int64_t download_limit_bps() { return download_limit_bps(read_app_conf()); }

}  // namespace lumvale

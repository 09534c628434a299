/*
 * Turns log records into sealed lines appended to one file, and shifts full files into numbered
 * backups. An entry passes from emit through format, which seals its plain text, to write_line,
 * which flushes it and advances the tracked size that the next rotation decision rests on. The
 * open file, its size and its content key belong together, so a line has to be formatted after the
 * file it goes into was opened. emit holds the lock while it works on that state.
 */
#include "diag/envelope_handler.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

#include "base/owner_only.h"
#endif

#include "diag/log_cipher.h"

namespace fs = std::filesystem;

namespace lumvale {

namespace {

fs::path backup_path(const fs::path& path, int index) {
    fs::path p = path;
    p += "." + std::to_string(index);
    return p;
}

void report_failure(const fs::path& path, const char* what) {
    std::fprintf(stderr, "--- logging error (%s): %s\n", path.string().c_str(), what);
}

}  // namespace

std::string entry_plaintext(const LogRecord& record) {
    // floor drops the fraction towards the past: 1700000000.75 gives 1700000000, and -0.5 gives
    // -1, where a plain cast would give 0.
    std::time_t seconds = static_cast<std::time_t>(std::floor(record.created));
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string text = fmt::format("{} {:<5} {}", stamp, level_name(record.level), record.message);
    if (!record.trace.empty()) {
        text += '\n';
        text += record.trace;
    }
    return text;
}

EnvelopeHandler::EnvelopeHandler(Options options) : options_(std::move(options)) {}

EnvelopeHandler::~EnvelopeHandler() { close_file(); }

void EnvelopeHandler::emit(const LogRecord& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        if (!started_) {
            // Set before the attempt, so that a rotation that throws is not repeated here by the
            // next entry, which could then move this run's own file away.
            started_ = true;
            // This run starts a fresh file; an earlier run's entries move to ".1".
            std::error_code ec;
            // A missing file sets ec and an empty one has size 0; neither is rotated.
            std::uintmax_t size = fs::file_size(options_.path, ec);
            if (!ec && size > 0) rotate();
        }
    } catch (const std::exception& e) {
        report_failure(options_.path, e.what());  // the entry is still written below
    }
    try {
        // Opening comes before formatting because it decides which key format seals with. A failed
        // opening leaves file_ null, so the next entry tries again.
        if (!file_) open_file();
        std::string line = format(record);
        // A file that holds no entry yet is already fresh: rotating it would
        // only push out the oldest backup for nothing.
        if (file_has_entries_ &&
            file_size_ + line.size() + LINE_END.size() >= options_.max_bytes) {
            // The limit itself already rotates: with max_bytes 400, a 300-byte file, a 99-byte
            // line and a one-byte line end make exactly 400.
            try {
                rotate();
            } catch (const std::exception& e) {
                report_failure(options_.path, e.what());
            }
            // rotate closes the file as its first step, so even after a failed move nothing is
            // open here. If the log could not be moved away, the entry is appended to it.
            if (!file_) open_file();
            line = format(record);  // sealed under the new file's key
        }
        write_line(line);
        file_has_entries_ = true;
    } catch (const std::exception& e) {
        report_failure(options_.path, e.what());
    } catch (...) {
        report_failure(options_.path, "unknown failure");
    }
}

void EnvelopeHandler::open_file() {
#if defined(_WIN32)
    std::FILE* f = _wfopen(options_.path.c_str(), L"ab");
#else
    // Owner-only whatever the umask; close-on-exec: processes this one
    // launches must not inherit the log.
    int fd = open_owner_only_file(options_.path, O_WRONLY | O_APPEND);
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "ab") : nullptr;
    if (fd >= 0 && !f) {
        // close may overwrite errno, and the exception below needs the reason fdopen failed. After
        // a successful fdopen the stream owns the descriptor and fclose closes it.
        int err = errno;
        ::close(fd);
        errno = err;
    }
#endif
    if (!f) {
        int err = errno;
        throw std::system_error(err, std::generic_category(), "cannot open log file");
    }
    std::error_code ec;
    // Taken before the envelope is written, so a file that starts out empty counts as holding no
    // entry, although write_line then adds the envelope's length to file_size_.
    std::uintmax_t size = fs::file_size(options_.path, ec);
    file_ = f;
    file_size_ = ec ? 0 : size;
    file_has_entries_ = file_size_ > 0;
    cek_.reset();

    std::string key;
    try {
        key = secure_random_bytes(LOG_KEY_SIZE);
    } catch (const std::exception&) {
        return;  // no content key: this file uses the fallback form
    }
    std::optional<std::string> header = _diag_header(key, options_.app_conf);
    if (!header) return;
    try {
        write_line(*header);
        // Kept only once the envelope is in the file: without it, a reader would have no way to
        // recover the key of the entries that follow.
        cek_ = std::move(key);
    } catch (const std::exception& e) {
        report_failure(options_.path, e.what());
    }
}

void EnvelopeHandler::close_file() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    cek_.reset();
}

std::string EnvelopeHandler::format(const LogRecord& record) const {
    std::string text = entry_plaintext(record);
    if (cek_) {
        try {
            return _line_token(*cek_, text);
        } catch (const std::exception&) {
            // falls back to the "$1$" form below
        }
    }
    return _enc_line(text);
}

// With three backups, ".3" is removed, ".2" becomes ".3", ".1" becomes ".2" and the log becomes
// ".1". Going from the highest number down keeps a rename from landing on a backup that has not
// moved yet. A failed rename throws to emit, while removing and narrowing only fill ec, so a
// missing backup does not stop the shift.
void EnvelopeHandler::rotate() {
    close_file();
    std::error_code ec;
    fs::remove(backup_path(options_.path, options_.backup_count), ec);
    for (int i = options_.backup_count - 1; i >= 1; --i) {
        fs::path from = backup_path(options_.path, i);
        if (fs::exists(from, ec)) fs::rename(from, backup_path(options_.path, i + 1));
    }
    if (fs::exists(options_.path, ec)) fs::rename(options_.path, backup_path(options_.path, 1));
    // Backups an older version wrote readable by others are narrowed too.
    for (int i = 1; i <= options_.backup_count; ++i) {
        fs::permissions(backup_path(options_.path, i), fs::perms::owner_read | fs::perms::owner_write, ec);
    }
}

void EnvelopeHandler::write_line(const std::string& line) {
    std::string data = line;
    data += LINE_END;
    std::size_t written = std::fwrite(data.data(), 1, data.size(), file_);
    // Counted before the check, so that a partial write still moves the tracked size forward.
    file_size_ += written;
    if (written != data.size() || std::fflush(file_) != 0) {
        int err = errno;
        // The stream stays open after a failure; clearing its error flag gives the next entry a
        // fresh start on it.
        std::clearerr(file_);
        throw std::system_error(err, std::generic_category(), "cannot write log file");
    }
}

}  // namespace lumvale

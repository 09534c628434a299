// The encrypted, size-rotating log file of one process.
//
// Every entry is sealed the moment it is written: under the file's own random
// content key when the server's public key is cached (the key then travels
// sealed in the file's first line, "LVDIAGv2 ..."), otherwise as "$1$" lines
// under the fallback key. The device never reads its log back in clear.
//
// No file is created before the first entry. The first entry of the process
// moves a non-empty file of an earlier run to ".1"; afterwards a file rotates
// before an entry would take it to max_bytes, keeping ".1" (newest) to ".3".
// Each file opened gets a fresh content key, and the public key is read again
// at each opening, so a key cached during the run applies from the next file.
//
// Thread-safe: entries are serialised by the handler's own lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "diag/diag_pubkey.h"
#include "diag/log.h"

namespace lumvale {

inline constexpr std::uintmax_t LOG_MAX_BYTES = 1000000;
inline constexpr int LOG_BACKUP_COUNT = 3;
#ifdef _WIN32
inline constexpr std::string_view LINE_END = "\r\n";
#else
inline constexpr std::string_view LINE_END = "\n";
#endif

// "%Y-%m-%d %H:%M:%S LEVEL message" in local time, the level padded to five
// characters, and the trace on the following lines when the entry has one.
std::string entry_plaintext(const LogRecord& record);

class EnvelopeHandler : public LogHandler {
public:
    struct Options {
        std::filesystem::path path;  // the log file; backups add ".1" to ".3"
        std::uintmax_t max_bytes = LOG_MAX_BYTES;
        int backup_count = LOG_BACKUP_COUNT;  // at least 1
        std::filesystem::path app_conf = default_app_conf_path();  // where the public key is cached
    };

    explicit EnvelopeHandler(Options options);
    ~EnvelopeHandler() override;
    EnvelopeHandler(const EnvelopeHandler&) = delete;
    EnvelopeHandler& operator=(const EnvelopeHandler&) = delete;

    // Never throws: a failure is reported on standard error.
    void emit(const LogRecord& record) override;

    const std::filesystem::path& path() const { return options_.path; }

private:
    void open_file();                                 // appends, draws a key, writes the envelope
    void close_file();
    std::string format(const LogRecord& record) const;  // the sealed line, without line end
    void rotate();                                    // close, shift backups, no reopen
    void write_line(const std::string& line);

    const Options options_;
    std::mutex mutex_;
    bool started_ = false;
    std::FILE* file_ = nullptr;
    std::uintmax_t file_size_ = 0;
    bool file_has_entries_ = false;   // false while it holds no more than our envelope line
    std::optional<std::string> cek_;  // content key of the open file; none = fallback form
};

}  // namespace lumvale

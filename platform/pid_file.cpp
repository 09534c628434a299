/*
 * Writes, reads and deletes a file holding a process id, turning failures into false or an empty
 * result. Deletion goes through the reader first, so a file that is unreadable or names another
 * process stays. The exit handler shares one path with its setter under a mutex.
 */
#include "platform/pid_file.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "base/atomic_write.h"
#include "base/json_file.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace lumvale::platform {

namespace {

std::mutex exit_path_mutex;
fs::path exit_path;

void remove_at_exit() {
    fs::path path;
    {
        std::lock_guard<std::mutex> lock(exit_path_mutex);
        // Copied so that the lock is released before any file access.
        path = exit_path;
    }
    if (!path.empty()) remove_pid_file_if_ours(path);
}

}  // namespace

bool write_pid_file(const fs::path& path) {
    try {
        atomic_write(path, std::to_string(current_pid()), {.temp_prefix = ".lumvale-pid-", .durable = false});
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<long> read_pid_file(const fs::path& path) {
    try {
        std::string text = read_file_text(path);
        // 18 digits stay below the 64-bit limit of about 9.2e18, so stol cannot overflow there.
        if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        return std::stol(text);
    } catch (...) {
        return std::nullopt;
    }
}

void remove_pid_file_if_ours(const fs::path& path) {
    try {
        auto pid = read_pid_file(path);
        if (pid && *pid == current_pid()) {
            std::error_code ec;
            fs::remove(path, ec);
        }
    } catch (...) {
    }
}

void remove_pid_file_at_exit(const fs::path& path) {
    static std::once_flag registered;
    {
        std::lock_guard<std::mutex> lock(exit_path_mutex);
        exit_path = path;
    }
    // Later calls change the path without adding a second handler.
    std::call_once(registered, [] { std::atexit(remove_at_exit); });
}

}  // namespace lumvale::platform

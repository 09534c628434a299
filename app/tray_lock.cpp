#include "app/tray_lock.h"

#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/file_lock.h"
#include "platform/process.h"

namespace lumvale {

namespace {

std::mutex g_mutex;
// Kept until the process ends: closing it would release the lock.
std::unique_ptr<platform::FileLock> g_held;
std::filesystem::path g_held_path;

}  // namespace

bool acquire_single_instance_lock(const std::filesystem::path& lock_path) {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_held && g_held_path == lock_path) return true;
    try {
        auto lock = platform::FileLock::try_acquire(lock_path);
        if (!lock) return false;
        // Emptied only once it is ours: a running agent's id stays readable.
        std::ofstream out(lock_path, std::ios::binary | std::ios::trunc);
        out << platform::current_pid();
        out.flush();
        g_held = std::make_unique<platform::FileLock>(std::move(*lock));
        g_held_path = lock_path;
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace lumvale

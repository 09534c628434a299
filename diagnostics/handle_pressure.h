// Handle figures in the log, so a handle leak on Windows shows there before
// it turns into failures to open files. Nothing happens on other systems.
#pragma once

#include <optional>
#include <string>

namespace lumvale {

// This process's open handle count on Windows; nothing elsewhere or on failure.
std::optional<long> _win_handle_count();

// Raises the C runtime's open-stream limit to `target` on Windows when it is
// lower and gives the limit afterwards; nothing elsewhere or on failure.
std::optional<int> _raise_windows_fd_limit(int target = 2048);

// On Windows, when the handle count is known: the INFO entry
// "handles: open=<count> fd_limit=<limit> <tag>" (limit "None" when it
// cannot be read). Nothing elsewhere. Never fails.
void log_handle_pressure(const std::string& tag = "");

}  // namespace lumvale

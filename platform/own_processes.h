// Finding and ending this user's processes of one executable started with a
// given switch (the tray agent is `Lumenvale --tray`).
//
// A broad match on a command line or a program name would also hit other
// users' agents and unrelated programs that happen to carry the same switch;
// a process qualifies here only when it runs as this user, its executable is
// the same file as `exe` (same device and inode, so an executable replaced
// by an update still counts through the path it was started from), and
// `switch_arg` is one of its arguments (argv[1..]) exactly.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumvale::platform {

// The ids of the matching processes, this process excluded, in ascending
// order. Processes that vanish or cannot be inspected while looking are
// skipped. Empty on systems without /proc.
std::vector<long> own_processes(const std::filesystem::path& exe, const std::string& switch_arg);

// Sends SIGTERM to each process own_processes() finds, waits up to
// `grace_seconds` for them to end, then sends SIGKILL to those still there.
// Returns how many were found. Never throws.
int end_own_processes(const std::filesystem::path& exe, const std::string& switch_arg, double grace_seconds = 3.0);

}  // namespace lumvale::platform

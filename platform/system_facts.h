// Facts about this computer for diagnostic reports. Every function is
// best-effort: what the system cannot tell comes back empty or as nothing,
// never as an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace lumvale::platform {

std::string host_name();

// The operating system in one line, e.g. "Linux-6.1.0-18-amd64-x86_64-with-glibc2.36".
std::string os_description();
// The machine type, e.g. "x86_64" or "arm64".
std::string machine_type();
// The processor's model name, e.g. "Intel(R) Xeon(R) ..."; "" when unknown.
std::string processor_description();
// Logical processors; 0 when unknown.
unsigned cpu_count();

// How the operating system names itself.
struct OsIdentity {
    std::string make;      // kernel name on macOS, "Windows", "Linux"
    std::string release;   // kernel or system release
    std::string name;      // product name, e.g. "Debian GNU/Linux" or "macOS"
    std::string version;   // product version, e.g. "12 (bookworm)"; may be ""
    std::string build;     // macOS and Windows build; "" elsewhere
    std::string model;     // macOS hw.model; "" elsewhere
    std::string chip;      // macOS CPU brand; "" elsewhere
};
OsIdentity os_identity();

// KEY=value lines of an os-release file; values unquoted ("..." with
// backslash escapes, or '...'); comments and malformed lines skipped.
std::map<std::string, std::string> parse_os_release(const std::string& text);

struct MemoryFigures {
    std::optional<std::uint64_t> total;      // bytes
    std::optional<std::uint64_t> available;  // bytes, only from the system's memory statistics
};
MemoryFigures memory_figures();

struct DiskUsage {
    std::uint64_t free = 0;  // bytes available to this user
    std::uint64_t total = 0;
};
// The file system holding `path`; nothing when the path does not exist.
std::optional<DiskUsage> disk_usage(const std::filesystem::path& path);

// The local IPv4 address of the route towards `probe_address` (a UDP
// socket is connected, which only picks the route: nothing is sent).
std::optional<std::string> local_ipv4(const std::string& probe_address = "1.1.1.1", double timeout_seconds = 1.0);

}  // namespace lumvale::platform

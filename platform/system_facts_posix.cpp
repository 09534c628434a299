/*
 * Collects the facts from uname, sysconf, statvfs and a connected socket, plus text files on Linux
 * and short commands on macOS. The helpers turn a failed read or command into an empty value, and
 * the public functions pass that on or try a second source. Nothing is cached, so each call asks
 * the system again.
 */
#ifndef _WIN32

#include "platform/system_facts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <gnu/libc-version.h>
#endif

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace lumvale::platform {

namespace {

struct Uname {
    std::string sysname, release, version, machine;
};

// A failed uname gives four empty strings; os_description takes an empty sysname as that sign.
Uname uname_facts() {
    struct utsname u {};
    if (::uname(&u) != 0) return {};
    return {u.sysname, u.release, u.version, u.machine};
}

std::string trimmed(std::string s) {
    auto b = s.find_first_not_of(" \t\r\n");
    // Text of blanks alone must return here: substr with npos as its start would throw.
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::ostringstream ss;
    // Copies until the stream ends instead of asking for the size first, because files under /proc
    // report a size of 0.
    ss << in.rdbuf();
    return ss.str();
}

#ifdef __APPLE__
// A macOS command's trimmed output, used only when not empty; 5 s at most.
std::string mac_command(std::vector<std::string> argv) {
    // A timeout, a failed start and a non-zero exit all arrive as nullopt and become "".
    auto out = run_capture(argv, 5.0);
    return out ? trimmed(*out) : "";
}
#endif

#ifdef __linux__
// "MemTotal:  16310452 kB" -> bytes.
std::optional<std::uint64_t> meminfo_field(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The key must start the line and be followed by the colon, so "Cached" does not match
        // "SwapCached:".
        if (line.rfind(key + ":", 0) != 0) continue;
        std::istringstream fields(line.substr(key.size() + 1));
        std::uint64_t value = 0;
        std::string unit;
        if (!(fields >> value)) return std::nullopt;
        fields >> unit;
        // With 16310452 kB this gives 16310452 * 1024 = 16701902848 bytes; a number without that
        // unit is taken as it is.
        return unit == "kB" ? value * 1024 : value;
    }
    return std::nullopt;
}
#endif

}  // namespace

std::string host_name() {
    char buf[256] = {};
    // The last byte is held back and stays zero, so the text is terminated even if a long name was
    // cut.
    if (::gethostname(buf, sizeof buf - 1) != 0) return "";
    return buf;
}

std::string os_description() {
    Uname u = uname_facts();
    if (u.sysname.empty()) return "";
    std::string text = u.sysname + "-" + u.release + "-" + u.machine;
#ifdef __GLIBC__
    text += std::string("-with-glibc") + gnu_get_libc_version();
#endif
    return text;
}

std::string machine_type() { return uname_facts().machine; }

std::string processor_description() {
#ifdef __linux__
    std::istringstream lines(read_text("/proc/cpuinfo"));
    std::string line;
    // The file repeats its block for each processor, so the first match is enough. The key's name
    // differs between architectures, and blanks before the colon are trimmed before comparing.
    while (std::getline(lines, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = trimmed(line.substr(0, colon));
        if (key == "model name" || key == "Model" || key == "cpu model") return trimmed(line.substr(colon + 1));
    }
    return "";
#elif defined(__APPLE__)
    return mac_command({"sysctl", "-n", "machdep.cpu.brand_string"});
#else
    return "";
#endif
}

unsigned cpu_count() {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (n > 0) return static_cast<unsigned>(n);
    // hardware_concurrency returns 0 when it cannot tell, which is this function's "unknown" too.
    return std::thread::hardware_concurrency();
}

OsIdentity os_identity() {
    Uname u = uname_facts();
    OsIdentity id;
#ifdef __APPLE__
    id.make = u.sysname;
    id.release = u.release;
    id.name = mac_command({"sw_vers", "-productName"});
    id.version = mac_command({"sw_vers", "-productVersion"});
    id.build = mac_command({"sw_vers", "-buildVersion"});
    id.model = mac_command({"sysctl", "-n", "hw.model"});
    id.chip = mac_command({"sysctl", "-n", "machdep.cpu.brand_string"});
#else
    id.make = u.sysname;
    id.release = u.release;
    std::string text = read_text("/etc/os-release");
    // The file under /etc takes precedence; the one under /usr/lib is read when the first is
    // missing or empty.
    if (text.empty()) text = read_text("/usr/lib/os-release");
    if (text.empty()) {
        id.name = "Linux";
        id.version = u.release;
    } else {
        auto fields = parse_os_release(text);
        // count comes first because [] would insert an empty entry. A NAME that is present but
        // empty therefore stays empty and does not become "Linux".
        id.name = fields.count("NAME") ? fields["NAME"] : "Linux";
        // VERSION is the fuller text, such as "12 (bookworm)", where VERSION_ID has just "12".
        id.version = fields.count("VERSION") ? fields["VERSION"]
                     : fields.count("VERSION_ID") ? fields["VERSION_ID"]
                                                  : "";
    }
#endif
    return id;
}

MemoryFigures memory_figures() {
    MemoryFigures m;
#ifdef __linux__
    std::string text = read_text("/proc/meminfo");
    m.total = meminfo_field(text, "MemTotal");
    m.available = meminfo_field(text, "MemAvailable");
#elif defined(__APPLE__)
    std::string out = mac_command({"sysctl", "-n", "hw.memsize"});
    // stoull throws on text without a leading number and ignores trailing letters, so only pure
    // digits get through.
    if (!out.empty() && out.find_first_not_of("0123456789") == std::string::npos) m.total = std::stoull(out);
#endif
    if (!m.total) {
        long pages = ::sysconf(_SC_PHYS_PAGES);
        long size = ::sysconf(_SC_PAGE_SIZE);
        // Both factors are widened before multiplying, so the product does not overflow where long
        // has 32 bits. There is no such fallback for the available figure.
        if (pages > 0 && size > 0) m.total = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
    }
    return m;
}

std::optional<DiskUsage> disk_usage(const fs::path& path) {
    std::error_code ec;
    // With the error_code, a path that cannot be examined counts as missing and does not throw.
    if (path.empty() || !fs::exists(path, ec)) return std::nullopt;
    struct statvfs s {};
    if (::statvfs(path.c_str(), &s) != 0) return std::nullopt;
    // f_bavail leaves out the blocks reserved for root. Both counts are in units of f_frsize, not
    // f_bsize.
    return DiskUsage{static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize,
                     static_cast<std::uint64_t>(s.f_blocks) * s.f_frsize};
}

std::optional<std::string> local_ipv4(const std::string& probe_address, double timeout_seconds) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return std::nullopt;
    struct timeval tv {};
    tv.tv_sec = static_cast<time_t>(timeout_seconds);
    // The fraction becomes microseconds: 1.5 gives 1 s and 500000 us. A timeout of 0 would mean
    // waiting without limit.
    tv.tv_usec = static_cast<suseconds_t>((timeout_seconds - static_cast<double>(tv.tv_sec)) * 1e6);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Stays empty on each failure below, so every path after the socket opens reaches the close.
    std::optional<std::string> result;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(80);
    // inet_pton returns 1 only for a dotted IPv4 address; a host name is refused, with no lookup.
    if (::inet_pton(AF_INET, probe_address.c_str(), &to.sin_addr) == 1 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        sockaddr_in self{};
        socklen_t len = sizeof self;
        char text[INET_ADDRSTRLEN] = {};
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) == 0 &&
            ::inet_ntop(AF_INET, &self.sin_addr, text, sizeof text))
            result = text;
    }
    ::close(fd);
    return result;
}

}  // namespace lumvale::platform

#endif  // !_WIN32

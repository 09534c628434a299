// System facts on Windows: the version from ntdll's RtlGetVersion (the
// documented GetVersionEx reports what the program's manifest claims, not
// the system), the rest from kernel32, the registry and Winsock.
#include "platform/system_facts.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <thread>

#include "platform/wide_text.h"

namespace fs = std::filesystem;

namespace lumvale::platform {

namespace {

// All zeros means the version could not be read.
struct Version {
    DWORD major = 0, minor = 0, build = 0;
};

// RTL_OSVERSIONINFOW, declared by hand.
struct OsVersionInfo {
    // RtlGetVersion fills this by offset, so the order and types of the fields must stay as they
    // are.
    ULONG dwOSVersionInfoSize;
    ULONG dwMajorVersion;
    ULONG dwMinorVersion;
    ULONG dwBuildNumber;
    ULONG dwPlatformId;
    WCHAR szCSDVersion[128];
};
using RtlGetVersionFn = LONG(WINAPI*)(OsVersionInfo*);

Version system_version() {
    Version v;
    // ntdll is loaded in every Windows process, so a module handle is enough and there is nothing
    // to release.
    auto get = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    OsVersionInfo info{};
    // The size must be set before the call, as it tells the system which structure it was given.
    info.dwOSVersionInfoSize = sizeof info;
    // 0 is STATUS_SUCCESS. Otherwise v keeps its zeros, and os_description gives
    // "Windows-0-0.0.0-SP0".
    if (get && get(&info) == 0) v = {info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
    return v;
}

std::string registry_text(HKEY root, const wchar_t* key, const wchar_t* value) {
    wchar_t buf[512] = {};
    // Counted in bytes, not characters: 512 wide characters are 1024 bytes. A longer value makes
    // the call fail and reads as "".
    DWORD size = sizeof buf;
    if (::RegGetValueW(root, key, value, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) return "";
    return narrow(buf);
}

std::string trimmed(std::string s) {
    auto b = s.find_first_not_of(" \t\r\n");
    // Without this return, substr would throw for text made of blanks alone.
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

std::string host_name() {
    wchar_t buf[256] = {};
    // Counted in characters here. On success it holds the length without the terminator, which is
    // what the view below needs.
    DWORD size = 256;
    if (!::GetComputerNameExW(ComputerNameDnsHostname, buf, &size)) return "";
    return narrow(std::wstring_view(buf, size));
}

std::string os_description() {
    // The form Python's platform.platform() gives on Windows.
    Version v = system_version();
    // Windows 11 also reports major version 10, so 10.0.22631 gives "Windows-10-10.0.22631-SP0",
    // while 6.1.7601 gives "Windows-6-6.1.7601-SP0".
    std::string release = v.major >= 10 ? "10" : std::to_string(v.major);
    return "Windows-" + release + "-" + std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
           std::to_string(v.build) + "-SP0";
}

// The native query is used because a 32-bit program on 64-bit Windows would otherwise be told x86.
std::string machine_type() {
    SYSTEM_INFO info{};
    ::GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_AMD64: return "AMD64";
        case PROCESSOR_ARCHITECTURE_ARM64: return "ARM64";
        case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
        default: return "";
    }
}

std::string processor_description() {
    // Reads the entry of processor 0 and lets it stand for the whole machine; a missing value ends
    // up as "".
    return trimmed(registry_text(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                                 L"ProcessorNameString"));
}

unsigned cpu_count() { return std::thread::hardware_concurrency(); }

// The build number appears both at the end of version and alone in build; model and chip stay
// empty.
OsIdentity os_identity() {
    Version v = system_version();
    OsIdentity id;
    id.make = "Windows";
    id.release = v.major >= 10 ? "10" : std::to_string(v.major);
    id.name = "Windows";
    id.version = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
    id.build = std::to_string(v.build);
    return id;
}

MemoryFigures memory_figures() {
    MemoryFigures m;
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless dwLength is set first.
    status.dwLength = sizeof status;
    // Both figures come from one call, so they are either both present or both missing.
    if (::GlobalMemoryStatusEx(&status)) {
        m.total = status.ullTotalPhys;
        m.available = status.ullAvailPhys;
    }
    return m;
}

std::optional<DiskUsage> disk_usage(const fs::path& path) {
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) return std::nullopt;
    // Both figures respect the calling user's quota, so they can be smaller than those of the
    // whole volume.
    ULARGE_INTEGER free_to_me{}, total{};
    if (!::GetDiskFreeSpaceExW(path.c_str(), &free_to_me, &total, nullptr)) return std::nullopt;
    return DiskUsage{free_to_me.QuadPart, total.QuadPart};
}

std::optional<std::string> local_ipv4(const std::string& probe_address, double timeout_seconds) {
    WSADATA wsa{};
    // Winsock counts start-ups per process, and each successful one needs its own WSACleanup. That
    // is why the code below has no early return.
    if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return std::nullopt;
    std::optional<std::string> result;
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s != INVALID_SOCKET) {
        // Winsock takes these timeouts as a DWORD of milliseconds, not a timeval: 1.0 becomes
        // 1000, and 0 means no limit.
        DWORD ms = static_cast<DWORD>(timeout_seconds * 1000.0);
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
        ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        // No packet goes to this port; it only completes the address for connect.
        to.sin_port = ::htons(80);
        // Connecting a UDP socket only picks the route: nothing is sent.
        if (::inet_pton(AF_INET, probe_address.c_str(), &to.sin_addr) == 1 &&
            ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            sockaddr_in self{};
            int len = sizeof self;
            char text[INET_ADDRSTRLEN] = {};
            // Asked after connect, because the system picks the local address only then.
            if (::getsockname(s, reinterpret_cast<sockaddr*>(&self), &len) == 0 &&
                ::inet_ntop(AF_INET, &self.sin_addr, text, sizeof text))
                result = text;
        }
        ::closesocket(s);
    }
    ::WSACleanup();
    return result;
}

}  // namespace lumvale::platform

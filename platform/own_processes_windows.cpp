// Own processes on Windows: the process list from a Toolhelp snapshot; a
// process qualifies when its token's user is ours, its image is the same
// file as `exe` (volume serial and file index, so another path to the same
// file still counts) and its command line holds `switch_arg` as an argument.
// Ending asks politely first (WM_CLOSE to its windows, which Qt turns into a
// normal quit), then terminates what is left after the grace period.
#include "platform/own_processes.h"

#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "platform/wide_text.h"

namespace lumvale::platform {

namespace {

namespace fs = std::filesystem;

// Owns one kernel handle and closes it at scope end. CreateFileW and the snapshot call report
// failure as INVALID_HANDLE_VALUE, while OpenProcess returns null; folding both into null lets
// callers use one bool test. Copying is deleted because two owners would close the same handle
// twice.
struct Handle {
    HANDLE h = nullptr;
    explicit Handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() {
        if (h) ::CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    explicit operator bool() const { return h != nullptr; }
};

// The volume serial belongs to the identity, since file indexes are unique only within a volume.
struct FileId {
    DWORD volume = 0, high = 0, low = 0;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const std::wstring& path) {
    // Access 0 is enough to query file information, and sharing everything lets the open succeed
    // beside other users of the file, such as the loader running it. The backup flag is what
    // allows directories to be opened too.
    Handle f(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!f) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(f.h, &info)) return std::nullopt;
    return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

std::optional<std::wstring> image_path(HANDLE process) {
    // `size` goes in as the capacity in characters and comes back as the length without the
    // terminator, so the resize cuts the unused rest. 32768 leaves room for the longest extended
    // path.
    std::wstring buf(32768, L'\0');
    DWORD size = static_cast<DWORD>(buf.size());
    if (!::QueryFullProcessImageNameW(process, 0, buf.data(), &size)) return std::nullopt;
    buf.resize(size);
    return buf;
}

// Returns the raw TOKEN_USER block. Its Sid pointer refers to bytes inside the same buffer, so the
// vector has to outlive any use of it; moving the vector keeps the pointer valid, whereas a copy
// would still point into the original.
std::optional<std::vector<unsigned char>> token_user(HANDLE process) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
    Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.h, TokenUser, nullptr, 0, &size);
    // The first call is expected to fail and serves to report the needed size; 0 means even that
    // was not available.
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> buf(size);
    if (!::GetTokenInformation(token.h, TokenUser, buf.data(), size, &size)) return std::nullopt;
    return buf;
}

bool same_user(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    auto* ua = reinterpret_cast<const TOKEN_USER*>(a.data());
    auto* ub = reinterpret_cast<const TOKEN_USER*>(b.data());
    // The SIDs are compared by content, because each lies in its own buffer and the pointers
    // always differ.
    return ::EqualSid(ua->User.Sid, ub->User.Sid) != 0;
}

// Another process's command line: ntdll's process information class 60,
// an UNICODE_STRING header followed by its text (declared here by hand).
struct CommandLineText {
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
};
using QueryInformationProcess = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
constexpr ULONG PROCESS_COMMAND_LINE_INFORMATION = 60;

std::optional<std::wstring> command_line_of(HANDLE process) {
    // Looked up once, on the first call, and kept for the life of the process.
    static const auto query = reinterpret_cast<QueryInformationProcess>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    if (!query) return std::nullopt;
    ULONG size = 0;
    // A sizing call whose status is ignored on purpose. The check after it makes sure the buffer
    // can hold at least the header that is read from it.
    query(process, PROCESS_COMMAND_LINE_INFORMATION, nullptr, 0, &size);
    if (size < sizeof(CommandLineText)) return std::nullopt;
    std::vector<unsigned char> buf(size);
    if (query(process, PROCESS_COMMAND_LINE_INFORMATION, buf.data(), size, &size) < 0) return std::nullopt;
    auto* text = reinterpret_cast<const CommandLineText*>(buf.data());
    if (!text->Buffer) return std::nullopt;
    // Length counts bytes, not characters: 20 bytes make 10 wchar_t. The text is copied because
    // Buffer points into `buf`, which ends with this function.
    return std::wstring(text->Buffer, text->Length / sizeof(wchar_t));
}

bool has_argument(const std::wstring& command_line, const std::wstring& wanted) {
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(command_line.c_str(), &argc);
    if (!argv) return false;
    bool found = false;
    // Starts at 1 to leave out the program name. Windows keeps the command line as one string, so
    // it is split first and whole arguments are compared: `--tray-extra` does not match `--tray`.
    for (int i = 1; i < argc && !found; ++i) found = wanted == argv[i];
    ::LocalFree(argv);
    return found;
}

bool alive(long pid) {
    Handle p(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    // A process handle becomes signalled when the process ends, so a zero-length wait that times
    // out means it still runs. SYNCHRONIZE is the right this wait needs. A process that cannot be
    // opened counts as gone.
    return p && ::WaitForSingleObject(p.h, 0) == WAIT_TIMEOUT;
}

BOOL CALLBACK close_windows_of(HWND window, LPARAM pid) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == static_cast<DWORD>(pid)) ::PostMessageW(window, WM_CLOSE, 0, 0);
    // TRUE keeps the enumeration going, as one process may own several top-level windows.
    return TRUE;
}

}  // namespace

std::vector<long> own_processes(const fs::path& exe, const std::string& switch_arg) {
    std::vector<long> found;
    if (exe.empty()) return found;
    auto exe_id = file_id(exe.native());
    auto my_user = token_user(::GetCurrentProcess());
    // Without both identities there is nothing to compare against, so the result is empty.
    if (!exe_id || !my_user) return found;
    const std::wstring wanted = widen(switch_arg);
    const DWORD me = ::GetCurrentProcessId();

    Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return found;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.h, &entry); more; more = ::Process32NextW(snapshot.h, &entry)) {
        DWORD pid = entry.th32ProcessID;
        // Id 0 is the system's idle process, which cannot be opened.
        if (pid == 0 || pid == me) continue;
        Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        if (!process) continue;  // another user's, or gone
        auto user = token_user(process.h);
        if (!user || !same_user(*user, *my_user)) continue;
        auto image = image_path(process.h);
        // `exe_id` holds a value here, so an image whose file cannot be identified compares
        // unequal and is skipped.
        if (!image || file_id(*image) != exe_id) continue;
        auto line = command_line_of(process.h);
        if (line && has_argument(*line, wanted)) found.push_back(static_cast<long>(pid));
    }
    std::sort(found.begin(), found.end());
    return found;
}

int end_own_processes(const fs::path& exe, const std::string& switch_arg, double grace_seconds) {
    try {
        auto pids = own_processes(exe, switch_arg);
        // WM_CLOSE is posted, not sent, so a hung window cannot block this loop. A process without
        // top-level windows gets no request and simply runs into the deadline.
        for (long pid : pids) ::EnumWindows(close_windows_of, static_cast<LPARAM>(pid));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(grace_seconds);
        auto still_there = [&] { return std::any_of(pids.begin(), pids.end(), [](long pid) { return alive(pid); }); };
        while (still_there() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (long pid : pids) {
            // The handle is opened before the check because an open handle keeps the id from being
            // reused, so alive() and TerminateProcess concern the same process.
            Handle p(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
            if (p && alive(pid)) ::TerminateProcess(p.h, 1);
        }
        return static_cast<int>(pids.size());
    } catch (...) {
        return 0;
    }
}

}  // namespace lumvale::platform

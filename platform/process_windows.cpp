// Processes on Windows: CreateProcessW with a command line quoted the way
// the C runtime splits it again, standard handles on NUL (or a pipe for
// run_capture), and no other handle of ours inherited.
#include "platform/process.h"

#include <windows.h>

#include "platform/wide_text.h"

namespace fs = std::filesystem;

namespace lumvale::platform {

namespace {

// One argument as CommandLineToArgvW and the C runtime read it back:
// quotes around it when it holds blanks or quotes, a quote escaped with a
// backslash, and backslashes doubled only where a quote follows them.
std::wstring quote_argument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
            out.push_back(L'"');
        } else {
            out.append(backslashes, L'\\');
            out.push_back(arg[i]);
        }
    }
    out.push_back(L'"');
    return out;
}

std::wstring command_line(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const auto& a : argv) {
        if (!line.empty()) line.push_back(L' ');
        line += quote_argument(widen(a));
    }
    return line;
}

HANDLE open_null(bool write) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return ::CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                         OPEN_EXISTING, 0, nullptr);
}

// Starts argv with exactly the given standard handles inherited.
bool start(const std::vector<std::string>& argv, HANDLE in, HANDLE out, HANDLE err, DWORD flags,
           PROCESS_INFORMATION* pi) {
    std::wstring line = command_line(argv);
    HANDLE handles[3] = {in, out, err};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return false;
    // Only these handles pass to the child, even if another thread of ours
    // makes an inheritable handle meanwhile.
    std::size_t count = (out == err) ? 2 : 3;
    bool listed = ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                              count * sizeof(HANDLE), nullptr, nullptr);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = err;
    si.lpAttributeList = listed ? attributes : nullptr;
    BOOL ok = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                               flags | CREATE_UNICODE_ENVIRONMENT | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0),
                               nullptr, nullptr, &si.StartupInfo, pi);
    ::DeleteProcThreadAttributeList(attributes);
    return ok != 0;
}

}  // namespace

fs::path current_executable() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return fs::path(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

long current_pid() { return static_cast<long>(::GetCurrentProcessId()); }

bool launch_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    HANDLE in = open_null(false);
    HANDLE out = open_null(true);
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
        if (in != INVALID_HANDLE_VALUE) ::CloseHandle(in);
        if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
        return false;
    }
    PROCESS_INFORMATION pi{};
    // Its own process group and no console of ours: it outlives us and our
    // Ctrl+C never reaches it.
    bool ok = start(argv, in, out, out, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, &pi);
    ::CloseHandle(in);
    ::CloseHandle(out);
    if (!ok) return false;
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return true;
}

std::optional<std::string> run_capture(const std::vector<std::string>& argv, double timeout_seconds) {
    if (argv.empty()) return std::nullopt;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &sa, 0)) return std::nullopt;
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE in = open_null(false);
    HANDLE err = open_null(true);
    PROCESS_INFORMATION pi{};
    bool ok = in != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
              start(argv, in, write_end, err, CREATE_NO_WINDOW, &pi);
    if (in != INVALID_HANDLE_VALUE) ::CloseHandle(in);
    if (err != INVALID_HANDLE_VALUE) ::CloseHandle(err);
    // Our copy of the write end closes now, so the reader sees the end when
    // the child's copy closes.
    ::CloseHandle(write_end);
    if (!ok) {
        ::CloseHandle(read_end);
        return std::nullopt;
    }
    ::CloseHandle(pi.hThread);

    // The pipe is drained while waiting, so a child that writes more than
    // the pipe holds is never stuck; what a left-over grandchild writes
    // after the child ended is not waited for.
    std::string output;
    auto drain = [&] {
        DWORD available = 0;
        char buf[4096];
        while (::PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            DWORD n = 0;
            if (!::ReadFile(read_end, buf, available < sizeof buf ? available : sizeof buf, &n, nullptr) || n == 0)
                break;
            output.append(buf, n);
        }
    };
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(timeout_seconds > 0 ? timeout_seconds * 1000.0 : 0);
    bool exited = false;
    bool timed_out = false;
    for (;;) {
        drain();
        if (exited) break;
        ULONGLONG now = ::GetTickCount64();
        if (now >= deadline) {
            timed_out = true;
            break;
        }
        ULONGLONG left = deadline - now;
        if (::WaitForSingleObject(pi.hProcess, static_cast<DWORD>(left < 20 ? left : 20)) == WAIT_OBJECT_0)
            exited = true;
    }
    if (timed_out) {
        ::TerminateProcess(pi.hProcess, 1);
        ::WaitForSingleObject(pi.hProcess, INFINITE);
    }
    ::CloseHandle(read_end);
    DWORD code = 1;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hProcess);
    if (timed_out || code != 0) return std::nullopt;
    return output;
}

}  // namespace lumvale::platform

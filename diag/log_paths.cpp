#include "diag/log_paths.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace lumvale {

namespace {

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

fs::path platform_log_dir(const fs::path& home) {
#if defined(_WIN32)
    std::string local = env_text("LOCALAPPDATA");
    return (local.empty() ? home : fs::path(local)) / "Lumenvale" / "logs";
#elif defined(__APPLE__)
    return home / "Library" / "Logs" / "Lumenvale";
#else
    return home / ".local" / "state" / "lumenvale" / "logs";
#endif
}

}  // namespace

fs::path user_home_dir() {
#ifdef _WIN32
    std::string home = env_text("USERPROFILE");
    return fs::path(home.empty() ? env_text("HOME") : home);
#else
    std::string home = env_text("HOME");
    if (!home.empty()) return home;
    std::vector<char> buf(16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return fs::path(found->pw_dir);
    return fs::path();
#endif
}

fs::path _diag_dir(const fs::path& home) {
    fs::path dir = platform_log_dir(home);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec && fs::is_directory(dir, ec)) return dir;
    fs::path tmp = fs::temp_directory_path(ec);
    return ec ? fs::path(".") : tmp;
}

std::string _diag_role(const std::vector<std::string>& args) {
    // The same rule as the role the process runs (app/roles.h): the program's
    // name is no switch, and a one-shot sync wins over --tray, so it never
    // opens, or rotates, the log of a running tray agent.
    auto has = [&args](const char* flag) {
        return args.size() > 1 && std::find(args.begin() + 1, args.end(), flag) != args.end();
    };
    if (has("--background-sync")) return "sync";
    if (has("--tray")) return "tray";
    return "app";
}

std::string log_file_name(const std::string& role) { return fmt::sprintf(LOG_PATH_PATTERN, role); }

}  // namespace lumvale

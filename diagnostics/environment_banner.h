// The start-up banner every process writes right after its log is set up,
// so each log file says which build ran where and how it was started.
#pragma once

#include <string>
#include <vector>

namespace lumvale {

struct BannerFacts {
    std::vector<std::string> args;  // the whole command line, program name first
    std::string role;               // "app", "tray" or "sync"
    std::string log_path;
    std::string toolkit;            // e.g. "Qt 6.4.2"; "" when the GUI toolkit is not in this process
};

// The banner's lines, in order:
//   ================================================================
//   Lumenvale 3.17.0 starting  (role=app, frozen=False)
//   platform : <os description>
//   machine  : <machine type>
//   runtime  : <C++ standard, compiler and C library>
//   toolkit  : <toolkit or "?">
//   executable: <path of the running executable>
//   argv     : ['Lumenvale', '--tray']
//   log file : <log path>
// and on Windows the raised stream limit and the open handle count.
std::vector<std::string> environment_banner(const BannerFacts& facts, bool frozen);

// Writes the banner as INFO entries (on Windows raising the stream limit
// first). Never fails.
void _log_environment(const BannerFacts& facts, bool frozen);

// "C++ 202002, GCC 12.2.0, glibc 2.36": what this build runs on, one line.
std::string runtime_version();

}  // namespace lumvale

// The text of the update scripts that replace the installed build once the
// running process has handed over. Pure: paths in, script text out. Every
// path is inserted so the shell or command processor takes it literally.
//
//   macOS    _apply.sh   app, new (staged bundle), stage, log, launch agent
//   Linux    _apply.sh   install folder, new folder, stage, log
//   Windows  _apply.bat  in-place swap (exe, new) or installer (installer, exe)
//
// The macOS and Linux scripts append every line, the tools' own included,
// to the updater log, whose lines of their own begin "[updater] ". They exit
// 0 on success and 1 on every failure, and on every path start at least one
// process of the application again, on the old or the new build.
#pragma once

#include <string>
#include <string_view>

namespace lumvale {

// A word for bash that stands for exactly `text`: single quotes, with each
// single quote written as '\''.
std::string shell_quote(std::string_view text);

// `text` as a POSIX extended regular expression matching itself (pgrep -f).
std::string regex_escape(std::string_view text);

// A double-quoted argument for cmd.exe in a batch file ("%" doubled).
// std::invalid_argument for text cmd cannot hold there (a double quote or a
// line break, which no Windows path contains).
std::string batch_quote(std::string_view text);

struct MacScriptPaths {
    std::string app;           // the installed bundle
    std::string new_app;       // the staged bundle
    std::string stage;         // the stage directory
    std::string log;           // updater.log
    std::string launch_agent;  // ~/Library/LaunchAgents/<id>.sync.plist
};
std::string mac_apply_script(const MacScriptPaths& p);

struct LinuxScriptPaths {
    std::string install;  // folder of the running executable
    std::string new_dir;  // folder of the staged executable
    std::string stage;    // the stage directory
    std::string log;      // updater.log
};
std::string linux_apply_script(const LinuxScriptPaths& p);

// Windows, swapping the single executable in place.
std::string windows_swap_script(const std::string& exe, const std::string& new_exe);
// Windows, running the product's installer silently.
std::string windows_installer_script(const std::string& installer, const std::string& exe);

}  // namespace lumvale

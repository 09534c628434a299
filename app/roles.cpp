/*
 * Reads the argument list and turns it into decisions: first a check that settles help, version
 * and unknown options, then the role, then the folder of a one-shot sync. Nothing is stored
 * between the calls; each works from the vector it is given. Those that scan it start at index 1,
 * so the program's own name never counts as a switch. The check and background_sync_root use the
 * same test for a folder, and the two must change together.
 */
#include "app/roles.h"

#include <algorithm>

#include "app/conf/app_conf.h"
#include "base/quote.h"
#include "base/version.h"

namespace lumvale {

namespace {

bool has_switch(const std::vector<std::string>& args, const char* flag) {
    // The size test comes first because begin() + 1 on an empty vector would be undefined.
    return args.size() > 1 && std::find(args.begin() + 1, args.end(), flag) != args.end();
}

// Whether args[i] is the folder of a one-shot sync (background_sync_root).
bool names_sync_folder(const std::vector<std::string>& args, std::size_t i) {
    // i > 1 keeps the program name from standing in for the switch. Only a "--" prefix
    // disqualifies a folder, so "-dash-folder" passes.
    return i > 1 && args[i - 1] == BACKGROUND_SYNC_SWITCH && args[i].rfind("--", 0) != 0;
}

}  // namespace

CommandLineCheck check_command_line(const std::vector<std::string>& args) {
    CommandLineCheck check;
    bool help = false, version = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Tested before the folder rule, so "--background-sync -h" asks for help instead of naming
        // a folder "-h".
        if (a == HELP_SWITCH || a == "-h") {
            help = true;
        } else if (a == VERSION_SWITCH) {
            version = true;
        } else if (a.empty() || a[0] != '-' || a == BACKGROUND_SYNC_SWITCH || a == TRAY_SWITCH ||
                   a.rfind("-psn_", 0) == 0 || names_sync_folder(args, i)) {
            continue;
        } else {
            // Returning at once lets an unknown option beat a help switch already seen: "--help
            // -v" gives UnknownOption with "-v".
            return {LaunchAsk::UnknownOption, a};
        }
    }
    if (help) check.ask = LaunchAsk::ShowHelp;
    else if (version) check.ask = LaunchAsk::ShowVersion;
    return check;
}

std::string help_text() {
    return "Usage: Lumenvale [--tray | --background-sync [FOLDER]]\n"
           "\n"
           "  Lumenvale                             open the desktop window\n"
           "  Lumenvale --tray                      run the tray agent\n"
           "  Lumenvale --background-sync [FOLDER]  sync FOLDER once (default: the folder set up\n"
           "                                        in the window), then exit\n"
           "\n"
           "Options:\n"
           "  -h, --help   print this help and exit\n"
           "  --version    print the version and exit\n";
}

std::string version_line() { return std::string("Lumenvale ") + VERSION; }

std::string unknown_option_line(const std::string& option) {
    return "Lumenvale: unknown option '" + escape_controls(option) + "'; see 'Lumenvale --help'";
}

ProcessRole choose_role(const std::vector<std::string>& args) {
    if (has_switch(args, BACKGROUND_SYNC_SWITCH)) return ProcessRole::BackgroundSync;
    if (has_switch(args, TRAY_SWITCH)) return ProcessRole::Tray;
    return ProcessRole::Window;
}

std::string background_sync_root(const std::vector<std::string>& args, const nlohmann::json& conf) {
    // The first --background-sync decides. With no arguments the search is skipped and end() leads
    // to the configured root.
    auto it = args.size() > 1 ? std::find(args.begin() + 1, args.end(), BACKGROUND_SYNC_SWITCH) : args.end();
    if (it != args.end() && it + 1 != args.end()) {
        const std::string& next = *(it + 1);
        // "--background-sync --tray" names no folder: a switch is never a root.
        if (!next.empty() && next.rfind("--", 0) != 0) return next;
    }
    return conf_root(conf);
}

}  // namespace lumvale

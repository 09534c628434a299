/*
 * Takes a process from its arguments to its exit status. run_app answers or rejects the command
 * line first, then opens the log, writes the banner and hands over to the chosen role. An
 * exception leaving the role ends in startup_crash, whose short overload reads the current failure
 * and passes its texts to the long one.
 */
#include "app/run_app.h"

#include <cstdio>

#include "app/background_sync.h"
#include "app/conf/build_settings.h"
#include "app/messages.h"
#include "app/roles.h"
#include "diag/log.h"
#include "diag/log_setup.h"
#include "diagnostics/environment_banner.h"
#include "diagnostics/send_diagnostics.h"
#include "platform/display.h"

namespace lumvale {

int startup_crash(const std::string& failure, AppShell* box_shell, const std::string& shown) noexcept {
    // Each step has its own try block, so a failure while logging does not prevent the report, nor
    // a failed report the box. Since the function is noexcept, an exception left uncaught here
    // would terminate the process.
    try {
        std::string text = failure.empty() ? std::string("unknown failure") : failure;
        log.log_with_trace(LogLevel::Error, text, "FATAL: unhandled exception during startup");
        std::fprintf(stderr, "FATAL: unhandled exception during startup\n%s\n", shown.empty() ? text.c_str() : shown.c_str());
        std::fflush(stderr);
    } catch (...) {
    }
    try {
        send_diagnostics("crash");
    } catch (...) {
    }
    try {
        if (box_shell && platform::has_display()) box_shell->show_crash_box();
    } catch (...) {
    }
    return 1;
}

int startup_crash(AppShell& shell) noexcept {
    std::string failure, shown;
    try {
        // Must run inside a catch handler, where there is a current failure to read. If the second
        // call throws, the first text is kept and is printed in place of the empty one.
        failure = Logger::current_failure_text();
        shown = Logger::current_failure_message();
    } catch (...) {
    }
    return startup_crash(failure, &shell, shown);
}

int run_app(const std::vector<std::string>& args, AppShell& shell) {
    // Answered before the log opens: asking for help starts nothing.
    CommandLineCheck check = check_command_line(args);
    switch (check.ask) {
        case LaunchAsk::ShowHelp:
            std::fputs(help_text().c_str(), stdout);
            return 0;
        case LaunchAsk::ShowVersion:
            std::printf("%s\n", version_line().c_str());
            return 0;
        case LaunchAsk::UnknownOption:
            std::fprintf(stderr, "%s\n", unknown_option_line(check.unknown_option).c_str());
            return 2;
        case LaunchAsk::RunRole:
            break;
    }
    start_log(args, FROZEN);
    _log_environment(BannerFacts{.args = args, .role = DIAG_ROLE, .log_path = LOG_PATH.string(),
                                 .toolkit = shell.toolkit_version()},
                     FROZEN);
    ProcessRole role = choose_role(args);
    try {
        // The one-shot sync is exempt because it opens no window, so it also runs in a build
        // without a toolkit.
        if (role != ProcessRole::BackgroundSync && !shell.toolkit_available()) {
            log.error("startup: no GUI toolkit in this build for the %s role",
                      role == ProcessRole::Tray ? "tray" : "window");
            std::fprintf(stderr, "%s\n", NO_TOOLKIT_LINE);
            return 1;
        }
        switch (role) {
            case ProcessRole::BackgroundSync:
                return run_background_sync(args);
            case ProcessRole::Tray:
                shell.set_appearance();
                return shell.tray_main(args);
            case ProcessRole::Window:
                shell.set_appearance();
                return shell.window_main(args);
        }
        // Reached only if role holds a value outside the enum, since the three cases return.
        return 1;
    } catch (const ExitRequest& exit) {
        // This handler must stay before catch (...), or a requested exit would be logged and
        // reported as a crash.
        return exit.status();
    } catch (...) {
        return startup_crash(shell);
    }
}

}  // namespace lumvale

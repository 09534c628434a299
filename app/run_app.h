// The executable's entry: shared start-up, the role switch and the start-up
// crash path.
//
//   int main(int argc, char** argv) {
//       QtShell shell;
//       return run_app({argv, argv + argc}, shell);
//   }
//
// Order: --help and --version print their answer and give 0, an unknown
// option one line on standard error and 2, before anything else (roles.h);
// then the encrypted log is opened (its file carries the role) and the
// environment banner written; then --background-sync runs one sync pass,
// else --tray runs the tray agent, else the desktop window runs. A failure
// escaping a role is handled once: logged as "FATAL: unhandled exception
// during startup", printed on standard error, reported to the server as a
// "crash" report, shown in an error box when a display exists; status 1.
#pragma once

#include <string>
#include <vector>

#include "app/app_shell.h"

namespace lumvale {

// Thrown to end the process with a status; passes through the crash path
// unchanged.
class ExitRequest {
public:
    explicit ExitRequest(int status) : status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

int run_app(const std::vector<std::string>& args, AppShell& shell);

// The crash path for the failure being handled: its type goes to the log,
// its text alone to standard error. Gives 1. Never throws.
int startup_crash(AppShell& shell) noexcept;

// The crash path for `failure` (its type and text): logged, printed,
// reported, and the error box shown through `box_shell` when one is given
// and a display exists. Standard error gets `shown` (the text without the
// type) when given, else `failure`. Gives 1. Never throws.
int startup_crash(const std::string& failure, AppShell* box_shell, const std::string& shown = "") noexcept;

}  // namespace lumvale

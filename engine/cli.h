// The frame of the engine's console program `lumvale_client`: a table of
// sub-commands, argument parsing and exit statuses.
//
//   lumvale_client init --server URL --token TOKEN --root FOLDER
//   LUMVALE_TOKEN=TOKEN lumvale_client init --server URL --root FOLDER
//
// Exit statuses: 0 when the sub-command finishes (and for --help and
// --version); 1 when it ends with one of its messages (CommandExit) or an
// error it does not handle; 2 for a usage error (no, or an unknown,
// sub-command, a missing or malformed option).
//
// A failure is one line on the error stream, "lumvale_client: " and its
// cause (failure_line.h); a usage error is one such line with "error: ",
// then where the help is:
//
//   lumvale_client: error: --watch: 'abc' is not a whole number of seconds
//   Run 'lumvale_client sync --help' for usage.
//
// Adding a sub-command: write its SubCommand row (see cmd_init.h for the
// pattern) and list it in client_commands().
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumvale {

// Where a sub-command writes and reads, and how the program was invoked
// (argv[0], as typed, for lines that tell the user what to run next).
struct CliIo {
    std::ostream& out;
    std::ostream& err;
    std::string program;
    std::istream& in;
};

// One row of the sub-command table. `setup` declares the row's options on
// its CLI11 sub-command (binding them to storage the returned handler
// keeps) and returns the handler the frame calls once the line is parsed.
struct SubCommand {
    using Handler = std::function<int(CliIo&)>;
    std::string name;
    std::string help;
    std::function<Handler(CLI::App&)> setup;
};

// Ends a sub-command with a message on the error stream and a status (1).
class CommandExit : public std::runtime_error {
public:
    explicit CommandExit(const std::string& message, int status = 1)
        : std::runtime_error(message), status_(status) {}
    int status() const noexcept { return status_; }

private:
    int status_;
};

// The program's rows: init (sync and status join here).
std::vector<SubCommand> client_commands();

// Parses argv against the table and runs the chosen sub-command; returns the
// exit status. Never throws.
int run_client(int argc, const char* const* argv, const std::vector<SubCommand>& table, std::ostream& out,
               std::ostream& err, std::istream& in);

}  // namespace lumvale

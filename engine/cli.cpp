/*
 * Turns a command line into one handler call and its result into an exit status. Each table row
 * declares its options on a CLI11 sub-command and hands back a handler; parsing fills the options,
 * and then the handler of the chosen sub-command runs. Parse errors are answered inside, with
 * status 2, while whatever setup or a handler throws as a standard exception reaches the outer
 * catches and becomes one line.
 */
#include "engine/cli.h"

#include <filesystem>
#include <map>

#include "base/quote.h"
#include "base/version.h"
#include "engine/cmd_init.h"
#include "engine/cmd_sync.h"
#include "engine/failure_line.h"

namespace lumvale {

namespace {

// CLI11 reports an unknown sub-command, or an unknown option before any, as
// a missing sub-command; name what was given instead.
std::string usage_error_text(const CLI::ParseError& e, int argc, const char* const* argv,
                             const std::vector<SubCommand>& table) {
    if (argc > 1 && argv[1] && argv[1][0] == '-') return std::string("unknown option '") + argv[1] + "'";
    if (argc > 1 && argv[1]) {
        std::string given = argv[1];
        std::string choices;
        bool known = false;
        for (const auto& row : table) {
            known = known || row.name == given;
            choices += (choices.empty() ? "'" : ", '") + row.name + "'";
        }
        // For 'bogus' this gives: invalid sub-command 'bogus' (choose from 'init', 'sync',
        // 'status'). A known name falls through to CLI11's own text.
        if (!known) return "invalid sub-command '" + given + "' (choose from " + choices + ")";
    }
    return e.what();
}

// The help to point at: the sub-command's own when the line got that far
// without a fault before it.
std::string help_command(const CLI::App& app, const std::string& name, int argc, const char* const* argv) {
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    // With '--bogus sync' the fault comes before sync, so the program's own help is named.
    const bool fault_before = argc > 1 && argv[1] && argv[1][0] == '-';
    return chosen.empty() || fault_before ? name + " --help" : name + " " + chosen.front()->get_name() + " --help";
}

}  // namespace

std::vector<SubCommand> client_commands() { return {init_command(), sync_command(), status_command()}; }

int run_client(int argc, const char* const* argv, const std::vector<SubCommand>& table, std::ostream& out,
               std::ostream& err, std::istream& in) {
    std::string program = argc > 0 && argv[0] ? argv[0] : "lumvale_client";
    std::string name = std::filesystem::path(program).filename().string();
    try {
        CLI::App app("Lumenvale client", name);
        app.require_subcommand(1);
        app.set_version_flag("--version", name + " " + VERSION, "print the version and exit");
        std::map<const CLI::App*, SubCommand::Handler> handlers;
        for (const auto& row : table) {
            CLI::App* sub = app.add_subcommand(row.name, row.help);
            handlers[sub] = row.setup(*sub);
        }
        try {
            // Success derives from ParseError, so its catch must come first, or --help would end
            // as a usage error.
            app.parse(argc, argv);
        } catch (const CLI::Success& e) {
            return app.exit(e, out, err);  // --help, --version
        } catch (const CLI::ParseError& e) {
            err << name << ": error: " << escape_controls(usage_error_text(e, argc, argv, table)) << "\n"
                << "Run '" << help_command(app, name, argc, argv) << "' for usage.\n";
            return 2;
        }
        CliIo io{out, err, program, in};
        // require_subcommand(1) makes a parse without exactly one sub-command fail, so at(0)
        // exists here.
        return handlers.at(app.get_subcommands().at(0))(io);
    } catch (const CommandExit& e) {
        err << name << ": " << escape_controls(e.what()) << "\n";
        return e.status();
    } catch (const std::exception& e) {
        err << name << ": " << failure_line(e) << "\n";
        return 1;
    }
}

}  // namespace lumvale

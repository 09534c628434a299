#include "engine/cli.h"

#include <filesystem>
#include <map>

#include "base/quote.h"
#include "engine/cmd_init.h"
#include "engine/cmd_sync.h"

namespace lumvale {

namespace {

// CLI11 reports an unknown sub-command as a missing one; name it instead.
std::string usage_error_text(const CLI::ParseError& e, int argc, const char* const* argv,
                             const std::vector<SubCommand>& table) {
    if (argc > 1 && argv[1] && argv[1][0] != '-') {
        std::string given = argv[1];
        std::string choices;
        bool known = false;
        for (const auto& row : table) {
            known = known || row.name == given;
            choices += (choices.empty() ? "'" : ", '") + row.name + "'";
        }
        if (!known) return "invalid sub-command '" + given + "' (choose from " + choices + ")";
    }
    return e.what();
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
        std::map<const CLI::App*, SubCommand::Handler> handlers;
        for (const auto& row : table) {
            CLI::App* sub = app.add_subcommand(row.name, row.help);
            handlers[sub] = row.setup(*sub);
        }
        try {
            app.parse(argc, argv);
        } catch (const CLI::Success& e) {
            return app.exit(e, out, err);  // --help
        } catch (const CLI::ParseError& e) {
            err << app.help() << name << ": error: " << usage_error_text(e, argc, argv, table) << "\n";
            return 2;
        }
        CliIo io{out, err, program, in};
        return handlers.at(app.get_subcommands().at(0))(io);
    } catch (const CommandExit& e) {
        err << escape_controls(e.what()) << "\n";
        return e.status();
    } catch (const std::exception& e) {
        err << "Error: " << escape_controls(e.what()) << "\n";
        return 1;
    }
}

}  // namespace lumvale

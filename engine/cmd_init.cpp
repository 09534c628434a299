#include "engine/cmd_init.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/quote.h"
#include "engine/api.h"
#include "engine/made_folders.h"
#include "engine/store.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace lumvale {

namespace {

std::string level_text(const json& level) { return level.is_string() ? level.get<std::string>() : level.dump(); }

// "-" reads the token from standard input, so it stays off the process list.
std::string resolve_token(const std::string& given, std::istream& in) {
    if (given != TOKEN_FROM_STDIN) {
        if (given.empty()) throw CommandExit("the token is empty");
        return given;
    }
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) throw CommandExit("no token on standard input (--token - reads one line)");
    return line;
}

// The account's name and grants from the server. A linked folder needs
// both: an answer without them does not come from a sync server this
// client understands.
json ping_for_grants(const Api& api) {
    json answer = api.ping();  // a request failure goes to the caller as it is
    const char* missing = !answer.is_object()                                                     ? "username"
                          : !answer.contains("username") || !answer["username"].is_string()       ? "username"
                          : !answer.contains("permissions") || !answer["permissions"].is_object() ? "permissions"
                                                                                                  : nullptr;
    if (missing) throw CommandExit(fmt::format("unexpected answer from server: no '{}' in it", missing));
    return answer;
}

}  // namespace

SubCommand init_command() {
    return {"init", "connect a folder on this computer", [](CLI::App& cmd) {
                struct Options {
                    std::string server, token, root;
                };
                auto o = std::make_shared<Options>();
                cmd.add_option("--server", o->server, "server URL, e.g. http://192.168.1.20:8765")->required();
                cmd.add_option("--token", o->token,
                               std::string("the device token; - reads it from standard input (default: $") +
                                   TOKEN_ENV + ")")
                    ->required()
                    ->envname(TOKEN_ENV);
                cmd.add_option("--root", o->root, "local folder to sync into")->required();
                return SubCommand::Handler(
                    [o](CliIo& io) { return cmd_init(o->server, resolve_token(o->token, io.in), o->root, io); });
            }};
}

int cmd_init(const std::string& server, const std::string& token, const std::string& root, CliIo& io) {
    Store store(root);
    const std::string root_text = store.root().string();
    if (fs::exists(store.conf_path())) throw CommandExit(root_text + " is already a Lumenvale folder");

    const json conf = {{"server", server}, {"token", token}};
    // Nothing is sent here; a token that cannot go into a header is refused
    // before anything is written.
    std::unique_ptr<Api> api;
    try {
        api = std::make_unique<Api>(conf);
    } catch (const std::invalid_argument& e) {
        throw CommandExit(std::string("cannot use these settings: ") + e.what());
    }

    // A failed init leaves no folder it made: running it again starts afresh.
    MadeFolders made;
    json answer;
    try {
        made.make(store.root());
        made.will_make(store.dir());
        store.save_conf(conf);
        answer = ping_for_grants(*api);
    } catch (...) {
        std::error_code ec;
        fs::remove(store.conf_path(), ec);
        made.undo();
        throw;
    }

    const bool no_grants = answer["permissions"].empty();
    io.out << "Connected as '" << escape_controls(answer["username"].get<std::string>()) << "'. Access:"
           << (no_grants ? " none" : "") << "\n";
    std::vector<std::pair<std::string, std::string>> grants;
    for (const auto& [key, level] : answer["permissions"].items()) grants.emplace_back(key, level_text(level));
    std::sort(grants.begin(), grants.end());
    for (const auto& [key, level] : grants)
        io.out << fmt::format("  {:<2}  {}\n", level, key == "*" ? "everything" : escape_controls(key));
    io.out << "Folder ready: " << root_text << "\n";
    std::string program = io.program.find(' ') == std::string::npos ? io.program : "\"" + io.program + "\"";
    io.out << "Run: " << program << " sync --root \"" << root_text << "\"\n";
    return 0;
}

}  // namespace lumvale

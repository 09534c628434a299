/*
 * Runs the client's real command table inside the test process, with string streams in place of
 * the console. The tests go through run: it builds argv, calls run_client and returns the status
 * and both streams. Where init needs a server, PingStub answers its ping with a chosen status and
 * body and keeps the Authorization header it got. HOME and LUMVALE_TOKEN belong to the whole
 * process, so tests that depend on them set or clear them themselves.
 */
#include "engine/cli.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "base/json_file.h"
#include "base/version.h"
#include "engine/http_test_stub.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct RunResult {
    int status;
    std::string out, err;
};

RunResult run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), "lumvale_client");
    // These pointers lead into the strings of args, so the program name is inserted first and args
    // must not change until run_client returns.
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    std::istringstream in(input);
    int status = run_client(static_cast<int>(argv.size()), argv.data(), client_commands(), out, err, in);
    return {status, out.str(), err.str()};
}

// Gives a port of this computer where a connection is refused. The socket is bound but never
// listens, and closing it gives the port back; another program could take it later, so use it
// soon.
int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the system picks a free one. getsockname then tells which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The port is stored in network byte order and must be turned round before it is printed in a
    // URL.
    return ntohs(addr.sin_port);
}

// A server whose ping answers `status` with `body`.
class PingStub {
public:
    // The route must be in place before start. Its handler keeps a pointer to this object, so a
    // PingStub has to stay where it was built while the server runs.
    PingStub(int status, std::string body) {
        stub.server.Get("/api/v1/ping", [status, body, this](const httplib::Request& req, httplib::Response& res) {
            authorization = req.get_header_value("Authorization");
            res.status = status;
            res.set_content(body, "application/json");
        });
        stub.start();
    }
    HttpTestStub stub;
    // The header of the latest ping. It is empty when no ping has come or the ping had no such
    // header.
    std::string authorization;
};

}  // namespace

// One line naming the problem, one pointing to the help: never the whole help.
TEST(ClientFrame, UsageErrorsAreOneLineAndAPointerToTheHelpWithStatus2) {
    ::unsetenv("LUMVALE_TOKEN");
    // A faulty command line with the exact text expected for it. The help names a sub-command once
    // parsing has reached one, and the bare program when the fault lies before it, as in '--bogus
    // sync'.
    struct Case {
        std::vector<std::string> args;
        std::string error;  // after "lumvale_client: error: "
        std::string help;   // the command whose --help is named
    } cases[] = {
        {{}, "A subcommand is required", "lumvale_client"},
        {{"bogus"}, "invalid sub-command 'bogus' (choose from 'init', 'sync', 'status')", "lumvale_client"},
        {{"--bogus"}, "unknown option '--bogus'", "lumvale_client"},
        {{"--bogus", "sync"}, "unknown option '--bogus'", "lumvale_client"},
        {{"init", "--server", "http://s", "--token", "t"}, "--root is required", "lumvale_client init"},
        {{"init", "--server", "http://s", "--root", "r"}, "--token is required", "lumvale_client init"},
        {{"init", "--server", "http://s", "--token", "t", "--root", "r", "--extra"},
         "The following argument was not expected: --extra", "lumvale_client init"},
        {{"sync", "--watch", "abc"}, "--watch: 'abc' is not a whole number of seconds", "lumvale_client sync"},
        {{"sync", "--watch", "2.5"}, "--watch: '2.5' is not a whole number of seconds", "lumvale_client sync"},
        {{"sync", "--watch", "-1"}, "--watch: '-1' is negative; give the seconds between passes, or 0 for one pass",
         "lumvale_client sync"},
        {{"sync", "--watch", "99999999999999999999999"},
         "--watch: '99999999999999999999999' is more than 1000000000 seconds", "lumvale_client sync"},
        {{"status", "--root"}, "--root: 1 required TEXT missing", "lumvale_client status"},
    };
    for (const auto& c : cases) {
        RunResult r = run(c.args);
        // The rows have no names, so the arguments themselves tell which one failed.
        std::string label = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.status, 2) << label;
        EXPECT_EQ(r.out, "") << label;
        // The full text is compared, so more output, such as the whole help, would fail here.
        EXPECT_EQ(r.err, "lumvale_client: error: " + c.error + "\nRun '" + c.help + " --help' for usage.\n") << label;
    }
}

// Help and version end the parse by an exception too, but they are answers and not errors: status
// 0.
TEST(ClientFrame, HelpListsTheSubCommandsOnTheOutputStream) {
    RunResult r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Lumenvale client"), std::string::npos);
    EXPECT_NE(r.out.find("connect a folder on this computer"), std::string::npos);
    r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("lumvale_client ") + VERSION + "\n");
    EXPECT_EQ(r.err, "");
    r = run({"init", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("local folder to sync into"), std::string::npos);
    EXPECT_NE(r.out.find(":8765"), std::string::npos);
}

TEST(Init, ConnectsPrintsTheAccessAndTheNextCommand) {
    PingStub server(200, R"({"username": "alice", "is_admin": false,
                              "permissions": {"Docs": "rw", "*": "ro", "Private": "none"}})");
    TestDir dir;
    fs::path root = dir.path() / "Sync" / "Team";
    // The slash at the end is kept in the stored setting, yet the ping must still reach its route.
    std::string typed = server.stub.url() + "/";
    RunResult r = run({"init", "--server", typed, "--token", "dev-tok", "--root", root.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Docs comes first in the answer, but the line for '*' is printed first. A level of 'none' is
    // listed as well.
    EXPECT_EQ(r.out, "Connected as 'alice'. Access:\n"
                     "  ro  everything\n"
                     "  rw  Docs\n"
                     "  none  Private\n"
                     "Folder ready: " + root.string() + "\n"
                     "Run: lumvale_client sync --root \"" + root.string() + "\"\n");
    EXPECT_EQ(server.authorization, "Bearer dev-tok");
    // Exactly the two keys, the server as typed, readable by the owner only.
    EXPECT_EQ(read_json_file(root / ".lumvale/config.json"), json({{"server", typed}, {"token", "dev-tok"}}));
    // The mask leaves the nine permission bits and drops others such as set-user-ID. Owner read
    // and write is mode 0600.
    EXPECT_EQ(fs::status(root / ".lumvale/config.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Init, ServerNamesArePrintedEscaped) {
    // The raw string leaves the escapes to the JSON parser, so the names really hold an escape
    // character, line breaks and U+009B. Printed as they are, they could clear the screen or add a
    // 'Folder ready' line of their own.
    PingStub server(200, R"({"username": "eve\u001b[2J\nFolder ready: /elsewhere",
                              "permissions": {"Docs\r\u009b": "rw"}})");
    TestDir dir;
    fs::path root = dir.path() / "Team";
    RunResult r = run({"init", "--server", server.stub.url(), "--token", "t", "--root", root.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // Cut at the line with the real root. The false 'Folder ready: /elsewhere' comes earlier and
    // names another path, so it stays in the part compared.
    EXPECT_EQ(r.out.substr(0, r.out.find("Folder ready: " + root.string())),
              "Connected as 'eve\\x1b[2J\\nFolder ready: /elsewhere'. Access:\n"
              "  rw  Docs\\r\\x9b\n");
}

TEST(Init, ExpandsTheHomeFolderInTheRoot) {
    PingStub server(200, R"({"username": "bo", "permissions": {}})");
    TestDir home;
    const char* old = std::getenv("HOME");
    // Copied, because setenv may make the pointer from getenv invalid.
    std::string saved = old ? old : "";
    ::setenv("HOME", home.path().c_str(), 1);
    // No shell is involved here, so the '~' reaches init as typed and init itself has to expand
    // it.
    RunResult r = run({"init", "--server", server.stub.url(), "--token", "t", "--root", "~/Lumenvale"});
    if (old) ::setenv("HOME", saved.c_str(), 1);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Connected as 'bo'. Access: none\nFolder ready: ", 0), 0u) << r.out;  // no grants
    EXPECT_NE(r.out.find("Folder ready: " + (home.path() / "Lumenvale").string() + "\n"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(home.path() / "Lumenvale/.lumvale/config.json"));
}

TEST(Init, RefusesAFolderThatIsAlreadyConfigured) {
    TestDir dir;
    dir.write(".lumvale/config.json", R"({"server": "http://old", "token": "old"})");
    // The error is about the folder and not about the connection, so init looks at the folder
    // before it asks the server.
    RunResult r = run({"init", "--server", "http://127.0.0.1:1", "--token", "t", "--root", dir.path().string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "lumvale_client: " + dir.path().string() + " is already a Lumenvale folder\n");
    // Compared as text, so even a rewrite with the same settings would show.
    EXPECT_EQ(dir.read(".lumvale/config.json"), R"({"server": "http://old", "token": "old"})");
}

TEST(Init, AFailedInitLeavesNothingItCreated) {
    // Three servers that answer but cannot be used: a refusal, a page that is not JSON, and JSON
    // without permissions. The fourth address below does not answer at all.
    PingStub unauthorized(401, R"({"detail": "invalid token"})");
    PingStub not_a_server(200, "<html>welcome</html>");
    PingStub no_grants(200, R"({"username": "alice"})");
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port());
    // A failing server combined with what is on the disk before. The last three rows start with
    // files in place, because undoing must remove what init made and keep the folders that were
    // there.
    struct Case {
        const char* name;
        std::string server;
        std::string root;                // below the test folder
        std::vector<std::string> there;  // files there before, below the test folder
        const char* message;             // the start of the one error line
    } cases[] = {
        {"refused", refused, "new/root", {}, "lumvale_client: could not reach server: Connection refused"},
        {"401", unauthorized.stub.url(), "new/root", {},
         "lumvale_client: the server refused: 401 Client Error: Unauthorized for url: "},
        {"not JSON", not_a_server.stub.url(), "new/root", {}, "lumvale_client: could not reach server: Invalid JSON"},
        {"no permissions", no_grants.stub.url(), "new/root", {},
         "lumvale_client: unexpected answer from server: no 'permissions' in it"},
        {"root existed", refused, "old", {"old/mine.txt"}, "lumvale_client: could not reach server: "},
        {"parent existed", refused, "old/new", {"old/mine.txt"}, "lumvale_client: could not reach server: "},
        {"state folder existed", refused, "old", {"old/.lumvale/notes"}, "lumvale_client: could not reach server: "},
    };
    for (const auto& c : cases) {
        TestDir dir;
        for (const auto& f : c.there) dir.write(f, "x");
        RunResult r = run({"init", "--server", c.server, "--token", "t", "--root", (dir.path() / c.root).string()});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << c.name << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        // Exactly what was there before: the files and their folders.
        std::vector<std::string> before;
        for (const auto& f : c.there) {
            // Lists a file and each folder above it: 'old/.lumvale/notes' gives itself,
            // 'old/.lumvale' and 'old'. The loop ends when parent_path of the last name is empty.
            for (fs::path p = f; !p.empty(); p = p.parent_path()) before.push_back(p.generic_string());
        }
        // unique drops only neighbours that are equal, so the sort must come first. It also gives
        // the list a fixed order for the comparison.
        std::sort(before.begin(), before.end());
        before.erase(std::unique(before.begin(), before.end()), before.end());
        // Where nothing was there before, the list is empty, so for 'new/root' even the parent
        // 'new' must be gone.
        EXPECT_EQ(dir.everything(), before) << c.name;
    }
}

TEST(Init, ATokenThatCannotBeSentIsRefusedBeforeAnythingIsWritten) {
    TestDir dir;
    // A line break cannot be part of an HTTP header value, so this token could not go into the
    // Authorization header.
    RunResult r = run({"init", "--server", "http://127.0.0.1:1", "--token", "a\nb", "--root", (dir.path() / "r").string()});
    EXPECT_EQ(r.status, 1);
    // The message is about the settings and not the connection, so the token is refused before the
    // server is tried.
    EXPECT_NE(r.err.find("cannot use these settings"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.path() / "r"));
}

// The token need not be on the command line, where every user of the
// computer can read it in the process list.
TEST(Init, TakesTheTokenFromTheOptionTheEnvironmentOrStandardInput) {
    PingStub server(200, R"({"username": "alice", "permissions": {}})");
    // One mix of the three sources. The option wins over the environment, and '-' reads one line
    // without its line end: 'piped', CR, LF, 'second line' gives 'piped'. An empty variable counts
    // as unset and is a usage error, status 2, while an empty token given by option or input ends
    // with status 1.
    struct Case {
        std::vector<std::string> token_args;
        const char* env;  // LUMVALE_TOKEN; nullptr: unset
        std::string input;
        int status;
        std::string sent_or_error;  // the Authorization header, or part of the error
    } cases[] = {
        {{"--token", "typed"}, "from-env", "", 0, "Bearer typed"},
        {{}, "from-env", "", 0, "Bearer from-env"},
        {{"--token", "-"}, "from-env", "piped\n", 0, "Bearer piped"},
        {{"--token", "-"}, nullptr, "piped\r\nsecond line\n", 0, "Bearer piped"},
        {{"--token", "-"}, nullptr, "no line end", 0, "Bearer no line end"},
        {{"--token", "-"}, nullptr, "", 1, "no token on standard input"},
        {{"--token", "-"}, nullptr, "\n", 1, "no token on standard input"},
        {{"--token", ""}, nullptr, "", 1, "the token is empty"},
        {{}, "", "", 2, "--token is required"},
        {{}, nullptr, "", 2, "--token is required"},
    };
    for (const auto& c : cases) {
        std::string label = (c.token_args.empty() ? std::string("(no option)") : c.token_args.back()) +
                            " env=" + (c.env ? c.env : "unset") + " input=" + c.input;
        if (c.env) ::setenv("LUMVALE_TOKEN", c.env, 1);
        else ::unsetenv("LUMVALE_TOKEN");
        // One server serves all the cases, so the header of the case before must go, or a case
        // that sends nothing would seem to have sent it.
        server.authorization.clear();
        TestDir dir;
        std::vector<std::string> args = {"init", "--server", server.stub.url(), "--root", (dir.path() / "r").string()};
        args.insert(args.end(), c.token_args.begin(), c.token_args.end());
        RunResult r = run(args, c.input);
        ::unsetenv("LUMVALE_TOKEN");
        EXPECT_EQ(r.status, c.status) << label << ": " << r.err;
        if (c.status == 0) {
            // The exact match also shows that no line end or second line got into the header.
            EXPECT_EQ(server.authorization, c.sent_or_error) << label;
        } else {
            EXPECT_NE(r.err.find(c.sent_or_error), std::string::npos) << label << ": " << r.err;
            // Still empty, so the server was not sent a token.
            EXPECT_EQ(server.authorization, "") << label;
            EXPECT_FALSE(fs::exists(dir.path() / "r" / ".lumvale" / "config.json")) << label;
        }
    }
}

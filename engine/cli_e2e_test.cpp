// The real lumvale_client program against the reference server.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>

#include "base/json_file.h"
#include "base/version.h"
#include "engine/store.h"
#include "tests/support/devserver.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Run by its full path, so the next command that init prints holds this whole path, while error
// lines begin with the file name alone.
const std::string CLIENT = std::string(LUMVALE_BUILD_DIR) + "/engine/lumvale_client";

// What one run left behind. The status is the exit status, or -1 when the program did not exit
// normally, such as when a signal ended it.
struct Outcome {
    int status;
    std::string out, err;
};

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so it
// closes the word, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string shell_quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// `env` is put before the command ("NAME=value ..."); `input` becomes its
// standard input.
Outcome run_client(const TestDir& work, const std::vector<std::string>& args, const std::string& env = "",
                   const std::string& input = "") {
    // The files in, out and err live in the work folder and are overwritten by the next run there.
    // Tests that list or sync a folder therefore keep it apart from work.
    work.write("in", input);
    // The env text goes in unquoted, or the shell would take it for the command's name instead of
    // an assignment. Callers quote the value themselves.
    std::string cmd = env + (env.empty() ? "" : " ") + shell_quoted(CLIENT);
    for (const auto& a : args) cmd += " " + shell_quoted(a);
    cmd += " <" + shell_quoted((work.path() / "in").string());
    cmd += " >" + shell_quoted((work.path() / "out").string()) + " 2>" + shell_quoted((work.path() / "err").string());
    // std::system returns a wait status, not an exit status, so it has to be unpacked below before
    // it can be compared with 0, 1 or 2.
    int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, work.read("out"), work.read("err")};
}

}  // namespace

TEST(ClientProgram, InitConnectsAFolderToTheServer) {
    DevServer server;
    server.admin({"grant", "--email", DevServer::USER_EMAIL, "--path", "*", "--level", "ro"});
    server.admin({"grant", "--email", DevServer::USER_EMAIL, "--path", "Docs", "--level", "rw"});
    TestDir work;
    // The space in the folder name shows that the path survives the shell and is printed in quotes
    // in the next command.
    fs::path root = work.path() / "Lumenvale Team";
    Outcome r = run_client(work, {"init", "--server", server.url(), "--token", server.user_token(), "--root",
                                  root.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The grant on '*' is shown as 'everything'. The whole text is compared, so an extra or
    // missing line fails too.
    EXPECT_EQ(r.out, "Connected as 'User'. Access:\n"
                     "  ro  everything\n"
                     "  rw  Docs\n"
                     "Folder ready: " + root.string() + "\n"
                     "Run: " + CLIENT + " sync --root \"" + root.string() + "\"\n");
    // Comparing the whole object also catches a key beyond these two.
    EXPECT_EQ(read_json_file(root / ".lumvale/config.json"),
              json({{"server", server.url()}, {"token", server.user_token()}}));

    // A second init on the same folder is refused and changes nothing.
    r = run_client(work, {"init", "--server", "http://elsewhere", "--token", "x", "--root", root.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lumvale_client: " + root.string() + " is already a Lumenvale folder\n");
    EXPECT_EQ(read_json_file(root / ".lumvale/config.json")["server"], server.url());
}

TEST(ClientProgram, InitTakesTheTokenFromTheEnvironmentOrStandardInput) {
    DevServer server;
    // One way to hand over the token without typing it as an argument. In the first row the token
    // is quoted here, because run_client puts env into the command as it stands.
    struct Case {
        const char* name;
        std::string env;
        std::vector<std::string> token_args;
        std::string input;
    } cases[] = {
        {"environment", "LUMVALE_TOKEN=" + shell_quoted(server.user_token()), {}, ""},
        {"standard input", "", {"--token", "-"}, server.user_token() + "\n"},
    };
    for (const auto& c : cases) {
        // Each case needs a new folder, since init refuses one that is already configured.
        TestDir work;
        fs::path root = work.path() / "root";
        std::vector<std::string> args = {"init", "--server", server.url(), "--root", root.string()};
        args.insert(args.end(), c.token_args.begin(), c.token_args.end());
        Outcome r = run_client(work, args, c.env, c.input);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        // rfind with position 0 matches at the start only, so this asks whether the output begins
        // with the text.
        EXPECT_EQ(r.out.rfind("Connected as 'User'.", 0), 0u) << c.name << ": " << r.out;
        // The stored token equals the original, so the line end piped in after it was dropped.
        EXPECT_EQ(read_json_file(root / ".lumvale/config.json")["token"], server.user_token()) << c.name;
    }
}

// What the program prints when it cannot do what it was asked: one line on
// the error stream with the real cause (and, for a usage error, where the
// help is), the right status, and not a file or folder made on the way.
TEST(ClientProgram, FailuresAreOneLineAndLeaveTheDiskAsItWas) {
    DevServer server;
    // The address is read while the server runs. After the kill nothing listens there, which is
    // what the 'Connection refused' rows rely on.
    const std::string dead_url = server.url();
    server.kill();
    TestDir place;  // what the commands are pointed at
    // The linked folder is set up through Store, because init would need a server that answers.
    Store linked((place.path() / "linked").string());
    linked.save_conf({{"server", dead_url}, {"token", "t"}});
    place.write("plain/mine.txt", "mine");
    const std::string at = place.path().string() + "/";
    // One command line and what it must leave on both streams. Rows with status 1 fail while
    // running, rows with status 2 fail in parsing, and the version rows succeed even when the log
    // level gets a warning.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string env;
        int status;
        std::string out;
        std::string err_start;  // the first line starts so
        int err_lines;          // and the error stream has this many lines
    } cases[] = {
        {"sync, server down", {"sync", "--root", at + "linked"}, "", 1, "",
         "lumvale_client: could not reach server: Connection refused by 127.0.0.1", 1},
        {"status, server down", {"status", "--root", at + "linked"}, "", 1, "",
         "lumvale_client: could not reach server: Connection refused by 127.0.0.1", 1},
        {"init, server down", {"init", "--server", dead_url, "--token", "t", "--root", at + "new/root"}, "", 1, "",
         "lumvale_client: could not reach server: Connection refused by 127.0.0.1", 1},
        {"init, server down, existing folder", {"init", "--server", dead_url, "--token", "t", "--root", at + "plain"},
         "", 1, "", "lumvale_client: could not reach server: Connection refused by 127.0.0.1", 1},
        {"sync, no such folder", {"sync", "--root", at + "typo"}, "", 1, "",
         "lumvale_client: " + at + "typo: no such folder\n", 1},
        {"status, no such folder", {"status", "--root", at + "typo/deeper"}, "", 1, "",
         "lumvale_client: " + at + "typo/deeper: no such folder\n", 1},
        {"sync, a folder never linked", {"sync", "--root", at + "plain"}, "", 1, "",
         "lumvale_client: " + at + "plain is not a Lumenvale folder (it has no .lumvale/config.json); run 'init' first\n",
         1},
        {"sync, a file", {"sync", "--root", at + "plain/mine.txt"}, "", 1, "",
         "lumvale_client: " + at + "plain/mine.txt: not a folder\n", 1},
        {"watch, not a number", {"sync", "--root", at + "linked", "--watch", "abc"}, "", 2, "",
         "lumvale_client: error: --watch: 'abc' is not a whole number of seconds\n"
         "Run 'lumvale_client sync --help' for usage.\n", 2},
        {"watch, negative", {"sync", "--root", at + "linked", "--watch", "-1"}, "", 2, "",
         "lumvale_client: error: --watch: '-1' is negative; give the seconds between passes, or 0 for one pass\n"
         "Run 'lumvale_client sync --help' for usage.\n", 2},
        {"unknown option", {"status", "--root", at + "linked", "--fast"}, "", 2, "",
         "lumvale_client: error: The following argument was not expected: --fast\n"
         "Run 'lumvale_client status --help' for usage.\n", 2},
        {"no sub-command", {}, "", 2, "",
         "lumvale_client: error: A subcommand is required\nRun 'lumvale_client --help' for usage.\n", 2},
        {"version", {"--version"}, "", 0, std::string("lumvale_client ") + VERSION + "\n", "", 0},
        {"log level that is none", {"--version"}, "LUMVALE_LOG_LEVEL=verbose", 0,
         std::string("lumvale_client ") + VERSION + "\n",
         "lumvale_client: LUMVALE_LOG_LEVEL 'verbose' is not a level (DEBUG, INFO, WARNING, ERROR, CRITICAL); "
         "using WARNING\n", 1},
    };
    // A pass on the linked folder keeps its books in .lumvale; nothing else may change.
    auto outside_state = [&place] {
        std::vector<std::string> names = place.everything();
        // The prefix ends in a slash, so entries below .lumvale are dropped while the .lumvale
        // folder itself stays in the list.
        std::erase_if(names, [](const std::string& n) { return n.rfind("linked/.lumvale/", 0) == 0; });
        return names;
    };
    // Taken once, before the first case: something left behind by one case also fails the cases
    // after it.
    const std::vector<std::string> before = outside_state();
    for (const auto& c : cases) {
        // The streams are captured in a folder of their own, or in, out and err would show up as
        // new files in place.
        TestDir work;
        Outcome r = run_client(work, c.args, c.env);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.name;
        // An empty err_start matches any text. For the plain version row it is the count of 0 line
        // ends below that speaks for a quiet error stream.
        EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << c.name << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.err_lines) << c.name << ": " << r.err;
        // A C++ type name of this program in the message would contain this text, and it means
        // nothing to a user.
        EXPECT_EQ(r.err.find("lumvale::"), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(outside_state(), before) << c.name;
    }
}

// "Up to date" never stands alone while files stay on this computer only:
// after a pass and in status, one line per cause.
TEST(ClientProgram, SyncAndStatusSayWhichFilesStayOnThisComputer) {
    // Grants and local files that together give one cause. Files with the same cause share a line:
    // a.txt and b.txt in read-only Docs give one line that begins with '2 files'.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> grants;  // path -> level, for the user
        std::vector<std::string> files;
        std::string line;
    } cases[] = {
        {"no grant", {{"*", "none"}}, {"Docs/a.txt"},
         "1 file stays on this computer only: no access to 'Docs' — ask your administrator."},
        {"read-only folder", {{"Docs", "ro"}}, {"Docs/a.txt", "Docs/b.txt"},
         "2 files stay on this computer only: no write access to 'Docs' — ask your administrator."},
        {"top of the root", {}, {"loose.txt"},
         "1 file stays on this computer only: only administrators can add files at the top of the sync root — "
         "move it into a folder."},
    };
    for (const auto& c : cases) {
        // A new server for each case, so that the grants of one do not carry over to the next.
        DevServer server;
        for (const auto& [path, level] : c.grants)
            server.admin({"grant", "--email", DevServer::USER_EMAIL, "--path", path, "--level", level});
        // Two folders, because the captured in, out and err would otherwise count as files of the
        // synced root.
        TestDir work, root;
        Store(root.path().string()).save_conf({{"server", server.url()}, {"token", server.user_token()}});
        // The files are put on this computer and not on the server, so each of them would need an
        // upload.
        for (const auto& f : c.files) root.write(f, "only here");
        Outcome sync = run_client(work, {"sync", "--root", root.path().string()});
        // Files that may not be uploaded are reported but are no failure: the status stays 0.
        EXPECT_EQ(sync.status, 0) << c.name << ": " << sync.err;
        EXPECT_EQ(sync.out, "No file changes to apply.\nFolder is up to date.\n" + c.line + "\n") << c.name;
        Outcome status = run_client(work, {"status", "--root", root.path().string()});
        EXPECT_EQ(status.status, 0) << c.name << ": " << status.err;
        // Status must say the same as the pass before it, since that pass could not send the files
        // and the cause still holds.
        EXPECT_EQ(status.out, "No file changes to apply.\nFolder is up to date.\n" + c.line + "\n") << c.name;
        // Joined so that one check covers the error streams of both runs.
        EXPECT_EQ(sync.err + status.err, "") << c.name;
    }
}

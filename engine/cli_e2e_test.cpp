// The real lumvale_client program against the reference server.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "base/json_file.h"
#include "tests/support/devserver.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string CLIENT = std::string(LUMVALE_BUILD_DIR) + "/engine/lumvale_client";

struct Outcome {
    int status;
    std::string out, err;
};

std::string shell_quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// `env` is put before the command ("NAME=value ..."); `input` becomes its
// standard input.
Outcome run_client(const TestDir& work, const std::vector<std::string>& args, const std::string& env = "",
                   const std::string& input = "") {
    work.write("in", input);
    std::string cmd = env + (env.empty() ? "" : " ") + shell_quoted(CLIENT);
    for (const auto& a : args) cmd += " " + shell_quoted(a);
    cmd += " <" + shell_quoted((work.path() / "in").string());
    cmd += " >" + shell_quoted((work.path() / "out").string()) + " 2>" + shell_quoted((work.path() / "err").string());
    int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, work.read("out"), work.read("err")};
}

}  // namespace

TEST(ClientProgram, InitConnectsAFolderToTheServer) {
    DevServer server;
    server.admin({"grant", "--email", DevServer::USER_EMAIL, "--path", "*", "--level", "ro"});
    server.admin({"grant", "--email", DevServer::USER_EMAIL, "--path", "Docs", "--level", "rw"});
    TestDir work;
    fs::path root = work.path() / "Lumenvale Team";
    Outcome r = run_client(work, {"init", "--server", server.url(), "--token", server.user_token(), "--root",
                                  root.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Connected as 'User'. Access:\n"
                     "  ro  everything\n"
                     "  rw  Docs\n"
                     "Folder ready: " + root.string() + "\n"
                     "Run: " + CLIENT + " sync --root \"" + root.string() + "\"\n");
    EXPECT_EQ(read_json_file(root / ".lumvale/config.json"),
              json({{"server", server.url()}, {"token", server.user_token()}}));

    // A second init on the same folder is refused and changes nothing.
    r = run_client(work, {"init", "--server", "http://elsewhere", "--token", "x", "--root", root.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, root.string() + " is already a Lumenvale folder\n");
    EXPECT_EQ(read_json_file(root / ".lumvale/config.json")["server"], server.url());
}

TEST(ClientProgram, InitTakesTheTokenFromTheEnvironmentOrStandardInput) {
    DevServer server;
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
        TestDir work;
        fs::path root = work.path() / "root";
        std::vector<std::string> args = {"init", "--server", server.url(), "--root", root.string()};
        args.insert(args.end(), c.token_args.begin(), c.token_args.end());
        Outcome r = run_client(work, args, c.env, c.input);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.out.rfind("Connected as 'User'.", 0), 0u) << c.name << ": " << r.out;
        EXPECT_EQ(read_json_file(root / ".lumvale/config.json")["token"], server.user_token()) << c.name;
    }
}

TEST(ClientProgram, InitAgainstAServerThatIsDownLeavesNoConfiguration) {
    DevServer server;
    std::string url = server.url();
    server.kill();
    TestDir work;
    fs::path root = work.path() / "root";
    Outcome r = run_client(work, {"init", "--server", url, "--token", "t", "--root", root.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("could not reach server: Connection refused", 0), 0u) << r.err;
    EXPECT_TRUE(fs::is_directory(root / ".lumvale"));
    EXPECT_FALSE(fs::exists(root / ".lumvale/config.json"));
}

TEST(ClientProgram, UsageErrorsExitWithStatus2) {
    TestDir work;
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"init", "--root", "x"}, {"nonsense"}}) {
        Outcome r = run_client(work, args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;
    }
}

// `lumvale-devserver serve` and `--version` as a newcomer meets them: the
// version line, the refusal of a port that is in use, and the banner whose
// commands work as printed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_write.h"
#include "base/errors.h"
#include "base/json_file.h"
#include "base/version.h"
#include "server/testing/http_session.h"
#include "tests/support/devserver.h"
#include "tests/support/process.h"
#include "tests/support/test_dir.h"

namespace lumvale::server {
namespace {

namespace fs = std::filesystem;

std::string devserver() { return DevServer::binary().string(); }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string replace_port(std::string text, int port) {
    const std::string mark = "{port}";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
        text.replace(at, mark.size(), std::to_string(port));
    }
    return text;
}

TEST(ServeE2E, VersionPrintsTheBuildsVersion) {
    ProcessResult r = run_process({devserver(), "--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("lumvale-devserver ") + VERSION + "\n");
    EXPECT_EQ(r.err, "");
}

struct RefusedStart {
    const char* name;
    std::string host;
    bool on_running_port;  // --port: the running server's, else 0 (any free one)
    bool on_its_data;      // --data: the running server's folder, else a fresh one
    std::string message;   // the whole of standard error; {port}: the running server's port
};

void PrintTo(const RefusedStart& c, std::ostream* os) { *os << c.name; }

class RefusedStartTest : public ::testing::TestWithParam<RefusedStart> {};

TEST_P(RefusedStartTest, ExitsWithOneLineAndLeavesTheRunningServerAlone) {
    const RefusedStart& c = GetParam();
    DevServer running;
    // An upload in progress of the running server: a second server on the
    // same folder would clear it when it started.
    fs::path in_progress = running.data_dir() / "tmp" / "upload-in-progress";
    atomic_write(in_progress, "half an upload");
    TestDir other;

    fs::path data = c.on_its_data ? running.data_dir() : other.path() / "data";
    std::string port = c.on_running_port ? std::to_string(running.port()) : "0";
    ProcessResult r =
        run_process({devserver(), "serve", "--data", data.string(), "--host", c.host, "--port", port}, {}, 30);

    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, replace_port(c.message, running.port()));
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::exists(in_progress));
    testing::Session user(running.port(), running.user_token());
    EXPECT_EQ(user.get("/api/v1/manifest").status, 200) << "the running server still answers";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedStartTest,
    ::testing::Values(RefusedStart{"PortOfARunningServer", "127.0.0.1", true, false,
                                   "lumvale-devserver: port {port} on 127.0.0.1 is already in use (another "
                                   "server running?)\n"},
                      RefusedStart{"PortAndDataOfARunningServer", "127.0.0.1", true, true,
                                   "lumvale-devserver: port {port} on 127.0.0.1 is already in use (another "
                                   "server running?)\n"},
                      RefusedStart{
                          "AddressOfAnotherComputer", "192.0.2.1", false, false,
                          "lumvale-devserver: cannot listen on 192.0.2.1:0: Cannot assign requested address\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A serve process with its standard output in a file; stopped with SIGTERM
// at the end.
class ServeProcess {
public:
    ServeProcess(const fs::path& data, const fs::path& logs)
        : out_(logs.string() + ".out"),
          pid_(spawn_process({devserver(), "serve", "--data", data.string(), "--host", "127.0.0.1", "--port", "0"}, {},
                             logs)) {}
    ~ServeProcess() { stop(); }

    // Standard output once it holds `last`, or all of it after 30 s.
    std::string output_until(const std::string& last) const {
        std::string out;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            try {
                out = read_file_text(out_);
            } catch (const IoError&) {
                continue;  // not created by the child yet
            }
            if (out.find(last) != std::string::npos) break;
        }
        return out;
    }

    // SIGTERM; gives the exit status (128 + signal when killed).
    int stop() {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    fs::path out_;
    pid_t pid_;
};

TEST(ServeE2E, ListeningLineComesFirstAndTheBannersCommandsWorkAsPrinted) {
    TestDir dir;
    // A folder name the shell would split and unquote if printed bare.
    const fs::path data = dir.path() / "server's data";
    const fs::path home = dir.path() / "home";
    fs::create_directories(home);
    ServeProcess server(data, dir.path() / "serve");
    const std::vector<std::string> lines = lines_of(server.output_until("Stop the server with Ctrl-C."));

    ASSERT_GE(lines.size(), 2u);
    const std::string prefix = "listening on 127.0.0.1:";
    ASSERT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
    const std::string port = lines[0].substr(prefix.size());
    ASSERT_GT(std::stoi(port), 0);
    EXPECT_EQ(lines[1], "Server address: http://127.0.0.1:" + port);

    // Every command line, in order: an account, its access, a linked device
    // with its folder, a sync and a status; run as a newcomer would paste
    // them, with ~ their home.
    std::vector<std::string> commands;
    for (const auto& line : lines) {
        if (line.rfind("  ", 0) == 0 && line.rfind("  #", 0) != 0) commands.push_back(line.substr(2));
    }
    ASSERT_EQ(commands.size(), 5u) << server.output_until("");
    for (const auto& command : commands) {
        ProcessResult r = run_process({"/bin/sh", "-c", command}, {{"HOME", home.string()}}, 60);
        EXPECT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
    }
    EXPECT_EQ(commands[1].rfind(devserver() + " ", 0), 0u) << "the program as invoked, absolute: " << commands[1];
    EXPECT_NE(commands[3].find(client_binary().string()), std::string::npos) << "the build's client: " << commands[3];

    ProcessResult users = run_process({devserver(), "list-users", "--data", data.string()});
    EXPECT_THAT(users.out, ::testing::HasSubstr("you@example.com"));
    EXPECT_THAT(users.out, ::testing::HasSubstr("\"rw\""));
    EXPECT_TRUE(fs::exists(home / "Lumenvale" / ".lumvale")) << "init made ~/Lumenvale a sync folder";
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace lumvale::server

/*
 * Exercises the configuration functions on files in temporary folders, always through the
 * overloads that take a path, so the real home is not touched. The first tests cover a single
 * process: what loading tolerates, the exact bytes saved, and what a failed or declined change
 * leaves behind. The last one forks writers and a reader onto one file to check the locking and
 * the atomic replacement together.
 */
#include "app/conf/app_conf.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/json_file.h"
#include "tests/support/test_dir.h"
#include "tests/support/unprivileged.h"

using namespace lumvale;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(AppConf, AnythingButAJsonObjectReadsAsEmpty) {
    TestDir dir;
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        json expected;
    } cases[] = {
        {"missing", nullptr, json::object()},
        {"empty", "", json::object()},
        {"half written", "{\"root\": \"/home/a/Lume", json::object()},
        {"a list", "[1, 2]", json::object()},
        {"a string", "\"root\"", json::object()},
        {"an object", "{\"root\": \"/home/a/Lumenvale\", \"interval\": 60}",
         {{"root", "/home/a/Lumenvale"}, {"interval", 60}}},
    };
    for (const auto& c : cases) {
        fs::path file = dir.path() / c.name;
        // The case name doubles as the file name. A null content writes no file, unlike "", which
        // creates an empty one.
        if (c.content) dir.write(c.name, c.content);
        EXPECT_EQ(load_app_conf(file), c.expected) << c.name;
    }
    EXPECT_EQ(load_app_conf(dir.path()), json::object()) << "a folder";
}

TEST(AppConf, SavedIndentedByTwoSpacesWithNonAsciiEscaped) {
    TestDir dir;
    fs::path file = dir.path() / ".lumvale-app.json";
    json conf = {{"root", "/home/zoë/Lumenvale"}, {"interval", 300}};
    save_app_conf(conf, file);
    EXPECT_EQ(dir.read(".lumvale-app.json"),
              "{\n  \"interval\": 300,\n  \"root\": \"/home/zo\\u00eb/Lumenvale\"\n}\n");
    EXPECT_EQ(load_app_conf(file), conf);
    // The lock file is expected to stay after the save; only the temporary file must be gone.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{".lumvale-app.json", ".lumvale-app.json.lock"}))
        << "no temporary file left behind";
}

TEST(AppConf, AFailedSaveLeavesThePreviousFile) {
    TestDir dir;
    fs::path file = dir.path() / "conf.json";
    save_app_conf({{"interval", 60}}, file);
    // A folder the writer may read but not write to.
    EXPECT_TRUE(run_unprivileged(dir.path(), [&] {
        // The lambda's result is the verdict: "return false" is reached only when a write that
        // should have failed went through.
        try {
            save_app_conf({{"interval", 900}}, file);
            return false;
        } catch (const IoError&) {
        }
        try {
            // erase removes one key and the change returns true, so a write is really attempted. A
            // change returning false would skip it and raise no IoError.
            update_app_conf([](json& c) { return c.erase("interval") > 0; }, file);
            return false;
        } catch (const IoError&) {
        }
        // Reading must still work for the unprivileged user and show 60, not the refused 900.
        return load_app_conf(file) == json({{"interval", 60}});
    }));
    EXPECT_EQ(load_app_conf(file), json({{"interval", 60}}));
}

TEST(AppConf, UpdateChangesOnlyItsOwnKeys) {
    TestDir dir;
    fs::path file = dir.path() / "conf.json";
    // Includes a key the program does not know, which an update has to carry over unchanged.
    save_app_conf({{"root", "/r"}, {"unknown_future_key", {1, 2}}}, file);
    json now = update_app_conf([](json& c) {
        c["interval"] = 900;
        return true;
    }, file);
    json expected = {{"root", "/r"}, {"unknown_future_key", {1, 2}}, {"interval", 900}};
    EXPECT_EQ(now, expected);
    EXPECT_EQ(load_app_conf(file), expected);
}

TEST(AppConf, UpdateWritesNothingWhenTheChangeDeclinesOrFails) {
    TestDir dir;
    fs::path file = dir.path() / "conf.json";
    update_app_conf([](json& c) {
        c["interval"] = 60;
        return false;
    }, file);
    // The file did not exist before, and a declined change must not create it.
    EXPECT_FALSE(fs::exists(file));
    save_app_conf({{"interval", 300}}, file);
    EXPECT_THROW(update_app_conf(
                     [](json& c) -> bool {
                         c["interval"] = 0;
                         throw std::runtime_error("bad choice");
                     },
                     file),
                 std::runtime_error);
    // The edit to 0 was made on the copy in memory before the throw, so the file still holds 300.
    EXPECT_EQ(load_app_conf(file), json({{"interval", 300}}));
}

TEST(AppConf, ConfRootOnlyFromANonEmptyText) {
    struct Case {
        json conf;
        std::string root;
    } cases[] = {
        {json::object(), ""},
        {{{"root", ""}}, ""},
        {{{"root", 42}}, ""},
        {{{"root", nullptr}}, ""},
        {{{"root", "/home/a/Lumenvale"}}, "/home/a/Lumenvale"},
    };
    // The dump names the failing case, since the table has no labels.
    for (const auto& c : cases) EXPECT_EQ(conf_root(c.conf), c.root) << c.conf.dump();
}

namespace {

pid_t fork_child(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // Stays 1 if the body throws. The child leaves through _exit, so it never returns into the
        // test runner or runs the parent's exit handlers.
        int status = 1;
        try {
            status = body();
        } catch (...) {
        }
        ::_exit(status);
    }
    return pid;
}

int wait_status(pid_t pid) {
    int status = 0;
    // A child ended by a signal has no exit code; -1 stands for that and cannot equal a real code,
    // which lies between 0 and 255.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

// Two writer processes each count their own key up through reload-change-
// write while a third process reads: no increment is lost, and no read ever
// meets a half-written file.
TEST(AppConf, ConcurrentWritersInTwoProcessesLoseNothing) {
    TestDir dir;
    fs::path file = dir.path() / ".lumvale-app.json";
    save_app_conf({{"root", "/home/a/Lumenvale"}}, file);
    constexpr int ROUNDS = 150;
    auto writer = [&](const std::string& key) {
        // key is captured by copy because the parameter is gone once writer returns, while file
        // outlives the forked calls and may be captured by reference.
        return [&, key] {
            for (int i = 0; i < ROUNDS; ++i) {
                update_app_conf([&](json& c) {
                    // A missing key counts as 0, so the first round stores 1 and round 150 stores
                    // 150. An overwritten increment would leave a smaller total.
                    c[key] = c.value(key, 0) + 1;
                    return true;
                }, file);
            }
            return 0;
        };
    };
    auto reader = [&] {
        for (int i = 0; i < 3 * ROUNDS; ++i) {
            // load_app_conf turns a half-written file into an empty object, so a torn read shows
            // up as a missing root. Status 2 tells this apart from the 1 of an exception.
            if (load_app_conf(file).value("root", "") != "/home/a/Lumenvale") return 2;
        }
        return 0;
    };
    // All three are started before any is waited for; otherwise they would run one after another
    // and never compete for the file.
    pid_t a = fork_child(writer("bw_up_limit_kbps"));
    pid_t b = fork_child(writer("bw_down_limit_kbps"));
    pid_t r = fork_child(reader);
    EXPECT_EQ(wait_status(a), 0);
    EXPECT_EQ(wait_status(b), 0);
    EXPECT_EQ(wait_status(r), 0) << "a reader met a file without the root key";
    json conf = load_app_conf(file);
    // The default of -1 makes a key that was never written fail the comparison as well.
    EXPECT_EQ(conf.value("bw_up_limit_kbps", -1), ROUNDS);
    EXPECT_EQ(conf.value("bw_down_limit_kbps", -1), ROUNDS);
    EXPECT_EQ(conf.value("root", ""), "/home/a/Lumenvale");
}

#include "base/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "base/errors.h"
#include "base/json_file.h"
#include "tests/support/test_dir.h"

namespace fs = std::filesystem;
using namespace lumvale;

TEST(AtomicWrite, LeftoverTemporariesOfOnePrefixAreRemoved) {
    TestDir dir;
    for (const char* name : {".state-abc123", ".state-x", ".state-", "state.json", ".events-abc"}) dir.write(name, "x");
    auto removed = remove_leftover_temporaries(dir.path(), ".state-");
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{".state-abc123", ".state-x"}));
    EXPECT_EQ(dir.list(), (std::vector<std::string>{".events-abc", ".state-", "state.json"}));
    EXPECT_TRUE(remove_leftover_temporaries(dir.path() / "missing", ".state-").empty());
}

TEST(AtomicWrite, ReplacesContentAndLeavesNoTemporary) {
    TestDir dir;
    fs::path target = dir.path() / "sub" / "state.json";
    atomic_write(target, "one");
    atomic_write(target, "two", {.temp_prefix = ".state-"});
    EXPECT_EQ(read_file_text(target), "two");
    EXPECT_EQ(dir.list("sub"), std::vector<std::string>{"state.json"});
}

TEST(AtomicWrite, OwnerOnlyModeAlsoWhenTheFixedTemporaryNameExisted) {
    TestDir dir;
    fs::path target = dir.path() / "config.json";
    dir.write("config.json.tmp", "stale");
    ::chmod((dir.path() / "config.json.tmp").c_str(), 0644);
    atomic_write(target, "{}", {.temp_name = "config.json.tmp", .owner_only = true});
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicWrite, FailureLeavesTargetAndRemovesTemporary) {
    TestDir dir;
    fs::path target = dir.path() / "state.json";
    atomic_write(target, "previous");
    // A folder standing where the target is makes the rename fail.
    fs::path blocked = dir.path() / "blocked";
    fs::create_directories(blocked / "child");
    EXPECT_THROW(atomic_write(blocked, "new", {.temp_prefix = ".state-"}), IoError);
    EXPECT_EQ(read_file_text(target), "previous");
    for (auto& e : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(e.path().filename().string().rfind(".state-", 0), std::string::npos) << e.path();
    }
}

TEST(AtomicWrite, CrashBetweenWriteAndRenameKeepsPreviousFile) {
    TestDir dir;
    fs::path target = dir.path() / "state.json";
    atomic_write(target, "{\"last_rev\": 7}");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        set_atomic_write_before_rename_hook([](const fs::path&) { ::kill(::getpid(), SIGKILL); });
        atomic_write(target, "{\"last_rev\": 8}", {.temp_prefix = ".state-"});
        ::_exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(read_json_file(target)["last_rev"], 7);
}

TEST(RandomSuffix, LengthAndAlphabet) {
    std::string s = random_suffix(12);
    ASSERT_EQ(s.size(), 12u);
    for (char c : s) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << s;
    EXPECT_NE(random_suffix(12), s);
}

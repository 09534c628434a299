/*
 * Exercises atomic writes on real files in a test folder: replacement under each way of naming the
 * temporary, cleanup after a failed rename or a failing producer, and removal of leftovers by
 * prefix. Folder listings are checked as well as content, since a forgotten temporary would show
 * up there. Random suffixes are checked for length and alphabet.
 */
#include "base/atomic_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "base/errors.h"
#include "base/json_file.h"
#include "tests/support/test_dir.h"

namespace fs = std::filesystem;
using namespace lumvale;

TEST(AtomicWrite, LeftoverTemporariesOfOnePrefixAreRemoved) {
    TestDir dir;
    // Two of these should go: the bare .state- has nothing after the prefix, state.json lacks the
    // leading dot and .events-abc has another prefix.
    for (const char* name : {".state-abc123", ".state-x", ".state-", "state.json", ".events-abc"}) dir.write(name, "x");
    auto removed = remove_leftover_temporaries(dir.path(), ".state-");
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{".state-abc123", ".state-x"}));
    EXPECT_EQ(dir.list(), (std::vector<std::string>{".events-abc", ".state-", "state.json"}));
    // A folder that does not exist gives an empty result, not an exception.
    EXPECT_TRUE(remove_leftover_temporaries(dir.path() / "missing", ".state-").empty());
}

TEST(AtomicWrite, ReplacesContentAndLeavesNoTemporary) {
    struct Case {
        const char* name;
        const char* target;  // UTF-8, below "sub"
        AtomicWriteOptions options;
    } cases[] = {
        {"default temporary name", "state.json", {}},
        {"temporary with a prefix", "state.json", {.temp_prefix = ".state-"}},
        {"fixed temporary name", "config.json", {.temp_name = "config.json.tmp"}},
        {"not durable", "transfer.json", {.durable = false}},
        {"name that is not ASCII", "Gr\u00fc\u00dfe \u2713.json", {}},
        {"not ASCII with a prefix", "\u65e5\u672c.json", {.temp_prefix = ".\u00e9t\u00e9-"}},
    };
    for (const auto& c : cases) {
        TestDir dir;
        const std::string name = c.target;
        // Going through u8string has the bytes read as UTF-8 on every system. The first write must
        // also create the sub folder.
        const fs::path target = dir.path() / "sub" / fs::path(std::u8string(name.begin(), name.end()));
        atomic_write(target, "one", c.options);
        // This write meets an existing target, so the rename has to replace it.
        atomic_write(target, "two", c.options);
        EXPECT_EQ(read_file_text(target), "two") << c.name;
        EXPECT_EQ(dir.list("sub"), std::vector<std::string>{name}) << c.name;
    }
}

TEST(AtomicWrite, FailureLeavesTargetAndRemovesTemporary) {
    TestDir dir;
    fs::path target = dir.path() / "state.json";
    atomic_write(target, "previous");
    // A folder standing where the target is makes the rename fail.
    fs::path blocked = dir.path() / "blocked";
    fs::create_directories(blocked / "child");
    // The temporary is created and filled before the rename throws, so the catch block is what
    // removes it.
    EXPECT_THROW(atomic_write(blocked, "new", {.temp_prefix = ".state-"}), IoError);
    EXPECT_EQ(read_file_text(target), "previous");
    // The temporary is made in the parent of blocked, which is this folder.
    for (auto& e : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(e.path().filename().string().rfind(".state-", 0), std::string::npos) << e.path();
    }
}

TEST(AtomicWrite, PiecesMakeTheWholeFileOrNothing) {
    TestDir dir;
    fs::path target = dir.path() / "state.json";
    atomic_write_pieces(target, [](const PieceSink& put) {
        put("{\"a\":");
        // An empty piece is allowed and adds nothing.
        put("");
        put(std::string(3 << 20, 'x'));  // more than one write's worth
        put("}");
    });
    const std::string text = read_file_text(target);
    // 5 bytes of opening text and 1 closing brace make the 6; the x run is 3 << 20 = 3145728
    // bytes.
    EXPECT_EQ(text.size(), 6u + (3u << 20));
    EXPECT_EQ(text.substr(0, 5), "{\"a\":");
    EXPECT_EQ(text.back(), '}');

    // A producer that fails halfway leaves the previous file and no temporary.
    EXPECT_THROW(atomic_write_pieces(target,
                                     [](const PieceSink& put) {
                                         // This piece has already gone to the temporary when the
                                         // exception comes.
                                         put("{\"half");
                                         throw std::runtime_error("out of records");
                                     },
                                     {.temp_prefix = ".state-"}),
                 std::runtime_error);
    EXPECT_EQ(read_file_text(target), text);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"state.json"});
}

TEST(RandomSuffix, LengthAndAlphabet) {
    std::string s = random_suffix(12);
    ASSERT_EQ(s.size(), 12u);
    for (char c : s) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << s;
    // The generator carries on from its last state, so a second call gives other characters.
    EXPECT_NE(random_suffix(12), s);
}

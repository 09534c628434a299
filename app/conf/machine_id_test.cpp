/*
 * Checks the form of new ids and the life of the stored one: created on first use, read back
 * afterwards, replaced when blank. Each test that needs a file gets its own temporary folder, and
 * the last one makes writing impossible.
 */
#include "app/conf/machine_id.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/test_dir.h"

using namespace lumvale;
namespace fs = std::filesystem;

namespace {

bool is_uuid4_hex(const std::string& id) {
    // The pieces add up to 12 + 1 + 3 + 1 + 15 = 32 characters. The fixed 4 and the [89ab] digit
    // are the version and variant marks. regex_match must cover the whole text, so an extra
    // newline fails.
    static const std::regex form("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    return std::regex_match(id, form);
}

}  // namespace

TEST(MachineId, ANewIdIsAVersion4UuidWithoutDashes) {
    std::string a = new_machine_id();
    std::string b = new_machine_id();
    EXPECT_TRUE(is_uuid4_hex(a)) << a;
    EXPECT_TRUE(is_uuid4_hex(b)) << b;
    EXPECT_NE(a, b);
}

TEST(MachineId, MadeOnceThenStable) {
    TestDir home;
    fs::path file = home.path() / ".lumvale-machine-id";
    std::string id = stable_machine_id(file);
    EXPECT_TRUE(is_uuid4_hex(id)) << id;
    // The file has to hold exactly the id that was returned, or the next call would answer
    // differently.
    EXPECT_EQ(home.read(".lumvale-machine-id"), id);
    EXPECT_EQ(stable_machine_id(file), id);
    EXPECT_EQ(stable_machine_id(file), id);
}

TEST(MachineId, StoredIdTrimmedAndBlankFileReplaced) {
    TestDir home;
    fs::path file = home.path() / "id";
    struct Case {
        const char* content;
        bool kept;  // the stored id is used; else a new one replaces the file
    } cases[] = {
        {"0123456789abcdef0123456789abcdef", true},
        {"  0123456789abcdef0123456789abcdef\n", true},
        {"", false},
        {" \n\t \r\n", false},
    };
    for (const auto& c : cases) {
        // Each round overwrites the same file, so the content left by the round before has no
        // effect.
        home.write("id", c.content);
        std::string id = stable_machine_id(file);
        if (c.kept) {
            EXPECT_EQ(id, "0123456789abcdef0123456789abcdef") << '"' << c.content << '"';
        } else {
            EXPECT_TRUE(is_uuid4_hex(id)) << '"' << c.content << '"';
            EXPECT_EQ(home.read("id"), id) << "the blank file is replaced";
        }
    }
}

TEST(MachineId, UnwritableFileGivesAFreshIdEachCall) {
    TestDir home;
    home.write("blocker", "a file where the folder should be");
    // The parent of this path is a regular file, so both the read and the write fail.
    fs::path file = home.path() / "blocker" / ".lumvale-machine-id";
    std::string a = stable_machine_id(file);
    std::string b = stable_machine_id(file);
    EXPECT_TRUE(is_uuid4_hex(a));
    // With nothing saved, the second call cannot find the first id and draws another.
    EXPECT_NE(a, b);
}

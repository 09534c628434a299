/*
 * Checks the rename on real files in a temporary folder, looking at the returned code and also at
 * what is left under both names afterwards.
 */
#include "platform/rename_noreplace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

namespace lumvale::platform {
namespace {

namespace fs = std::filesystem;

// The path depends only on the test's name and the seed, so two of these alive in one test would
// share a folder.
struct TempFolder {
    fs::path path = fs::temp_directory_path() /
                    (std::string("lumvale-rename-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                     "-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    TempFolder() { fs::create_directories(path); }
    ~TempFolder() {
        std::error_code ec;
        // The error_code form keeps a failed clean-up from throwing out of the destructor.
        fs::remove_all(path, ec);
    }
    // Names are UTF-8: through u8path semantics on every system.
    void write(const std::string& name, const std::string& text) const {
        // The temporary stream closes at the end of this statement, so the text is written before
        // the rename runs.
        std::ofstream(path / fs::path(std::u8string(name.begin(), name.end()))) << text;
    }
    std::string read(const std::string& name) const {
        // A missing file reads as "", the same as an empty one.
        std::ifstream in(path / fs::path(std::u8string(name.begin(), name.end())));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST(RenameNoReplace, MovesOnlyOntoAFreeName) {
    struct Case {
        const char* name;
        bool target_exists;
        bool source_exists;
        int result;
        const char* target_after;
    } cases[] = {
        {"free name", false, true, 0, "new"},
        {"taken name", true, true, EEXIST, "old"},
        {"missing source", false, false, ENOENT, nullptr},
    };
    for (const auto& c : cases) {
        // Made anew for each case: the destructor removes the last case's files, which would
        // otherwise count as taken names.
        TempFolder dir;
        if (c.source_exists) dir.write("from.txt", "new");
        if (c.target_exists) dir.write("to.txt", "old");
        EXPECT_EQ(rename_noreplace(dir.path / "from.txt", dir.path / "to.txt"), c.result) << c.name;
        if (c.target_after) EXPECT_EQ(dir.read("to.txt"), c.target_after) << c.name;
        else EXPECT_FALSE(fs::exists(dir.path / "to.txt")) << c.name;
        // The source stays only if it existed and the rename failed, as in the "taken name" case.
        EXPECT_EQ(fs::exists(dir.path / "from.txt"), c.source_exists && c.result != 0) << c.name;
    }
}

TEST(RenameNoReplace, NonAsciiNames) {
    TempFolder dir;
    dir.write("Résumé.txt", "x");
    EXPECT_EQ(rename_noreplace(dir.path / fs::path(u8"Résumé.txt"), dir.path / fs::path(u8"Über 📄.txt")), 0);
    EXPECT_TRUE(fs::exists(dir.path / fs::path(u8"Über 📄.txt")));
}

}  // namespace
}  // namespace lumvale::platform

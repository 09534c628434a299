/*
 * Runs MadeFolders against real temporary folders and compares what is left on disk after undo.
 * The table varies what existed before and what was added later; the second test covers a folder
 * that cannot be created.
 */
#include "engine/made_folders.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
namespace fs = std::filesystem;

TEST(MadeFolders, UndoRemovesExactlyTheEmptyFoldersItMade) {
    struct Case {
        const char* name;
        std::vector<std::string> before;  // files (and so their folders) there first
        std::string made;                 // make()
        std::string will_make;            // will_make(), then created by hand; "" for none
        std::vector<std::string> added;   // files put in afterwards
        // Folders are listed along with files, so an empty folder left behind fails the case.
        std::vector<std::string> after;   // what remains below the test folder, sorted
    } cases[] = {
        {"all new", {}, "a/b", "a/b/.lumvale", {}, {}},
        {"parent existed", {"a/keep"}, "a/b", "a/b/.lumvale", {}, {"a", "a/keep"}},
        {"root existed", {"a/b/keep"}, "a/b", "a/b/.lumvale", {}, {"a", "a/b", "a/b/keep"}},
        {"a file arrived", {}, "a/b", "", {"a/b/new.txt"}, {"a", "a/b", "a/b/new.txt"}},
        {"inner folder kept its file", {}, "a/b", "a/b/.lumvale", {"a/b/.lumvale/config.json"},
         {"a", "a/b", "a/b/.lumvale", "a/b/.lumvale/config.json"}},
    };
    for (const auto& c : cases) {
        TestDir dir;
        for (const auto& f : c.before) dir.write(f, "");
        MadeFolders made;
        made.make(dir.path() / c.made);
        EXPECT_TRUE(fs::is_directory(dir.path() / c.made)) << c.name;
        if (!std::string(c.will_make).empty()) {
            // Has to run before the folder is created by hand; afterwards the folder would exist
            // and not be recorded.
            made.will_make(dir.path() / c.will_make);
            fs::create_directories(dir.path() / c.will_make);
        }
        for (const auto& f : c.added) dir.write(f, "x");
        made.undo();
        EXPECT_EQ(dir.everything(), c.after) << c.name;
    }
}

TEST(MadeFolders, AFolderThatCannotBeMadeIsAnIoErrorAndUndoLeavesTheRest) {
    TestDir dir;
    dir.write("file", "");
    MadeFolders made;
    // A regular file stands where a parent folder is needed. The path file/sub has been recorded
    // by the time creation fails, but undo finds no folder there and skips it; "file" existed
    // already and was never recorded.
    EXPECT_THROW(made.make(dir.path() / "file" / "sub"), IoError);
    made.undo();
    EXPECT_EQ(dir.list(), std::vector<std::string>{"file"});
}

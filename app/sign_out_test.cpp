#include "app/sign_out.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/test_dir.h"

using namespace lumvale;
namespace fs = std::filesystem;

TEST(SignOut, RefuseRemoval) {
    TestDir base;
    const fs::path home = base.path() / "home" / "anna";
    fs::create_directories(home / ".lumvale");  // a home folder that was itself linked once
    fs::create_directories(home / "Lumenvale" / ".lumvale");
    fs::create_directories(home / "Plain");
    fs::create_directories(home / "Fake");
    std::ofstream(home / "Fake" / ".lumvale") << "a file, not the state folder";
    fs::create_directory_symlink(home, base.path() / "home-link");
    fs::create_directory_symlink(home / "Lumenvale", base.path() / "root-link");
    fs::create_directory_symlink(base.path() / "home", home / "Lumenvale" / "up");
    struct Case {
        const char* name;
        fs::path root;
        bool refused;
        const char* says;  // a piece of the message
    } cases[] = {
        {"a linked folder", home / "Lumenvale", false, ""},
        {"a link to a linked folder", base.path() / "root-link", false, ""},
        {"the home folder", home, true, "is your home folder"},
        {"the home folder with a trailing separator", home.string() + "/", true, "is your home folder"},
        {"a link to the home folder", base.path() / "home-link", true, "is your home folder"},
        {"dot-dot back to the home folder", home / "Lumenvale" / "..", true, "is your home folder"},
        {"a parent of the home folder", base.path() / "home", true, "holds your home folder"},
        {"a link inside the root to a parent", home / "Lumenvale" / "up", true, "holds your home folder"},
        {"the file-system root", "/", true, "is the top of a drive"},
        {"no state folder", home / "Plain", true, "has no .lumvale inside"},
        {"a state file, not a folder", home / "Fake", true, "has no .lumvale inside"},
        {"missing folder", home / "Gone", true, "could not be found"},
        {"empty root", "", true, "nothing was deleted"},
    };
    for (const auto& c : cases) {
        const auto refused = refuse_removal(c.root, home);
        EXPECT_EQ(refused.has_value(), c.refused) << c.name << ": " << refused.value_or("");
        if (refused && c.refused) {
            EXPECT_NE(refused->find(c.says), std::string::npos) << c.name << ": " << *refused;
        }
    }
}

/*
 * Exercises the confined file operations on a real directory tree. The first test tries each way
 * of reaching a path through a link and checks both the refusal and that the folders behind the
 * link are unchanged. The second follows one file through creation, renames and removal beneath
 * the root; its steps depend on each other, as each uses the names the earlier ones left on disk.
 */
#include "engine/root_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "tests/support/test_dir.h"

namespace fs = std::filesystem;
using namespace lumvale;

namespace {

// A root with a real folder, a link to a folder outside it, a link to a
// folder inside it and a file where a folder could be expected.
struct Layout {
    // Declared first because the initializers of root and outside use it.
    TestDir dir;
    fs::path root = dir.path() / "root";
    fs::path outside = dir.path() / "outside";
    Layout() {
        fs::create_directories(root / "Real");
        fs::create_directories(outside);
        dir.write("outside/there.txt", "outside");
        fs::create_directory_symlink(outside, root / "Out");
        // A relative target is resolved from the folder that holds the link, so Loop leads back to
        // Real itself.
        fs::create_directory_symlink("../Real", root / "Real" / "Loop");
        dir.write("root/plain.txt", "p");
    }
};

}  // namespace

TEST(RootDir, PathsThatCrossALinkAreRefusedAndNothingHappensBehindIt) {
    struct Case {
        const char* what;
        // Returning void drops the Fd, Place or optional that each call yields, so one table can
        // hold them all.
        std::function<void(const RootDir&)> op;
    };
    const Case cases[] = {
        {"open the link", [](const RootDir& r) { r.open_folder("Out"); }},
        {"create below the link", [](const RootDir& r) { r.open_folder("Out/new/deeper", true); }},
        {"place below the link", [](const RootDir& r) { r.place("Out/there.txt"); }},
        {"link to an inside folder", [](const RootDir& r) { r.place("Real/Loop/x.txt", true); }},
        {"read through the link", [](const RootDir& r) { r.open_read("Out/there.txt"); }},
        {"look up through the link", [](const RootDir& r) { r.existing_place("Out/there.txt"); }},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh tree, so anything one case created cannot show up in the checks
        // of another.
        Layout l;
        RootDir root(l.root);
        try {
            c.op(root);
            ADD_FAILURE() << c.what << ": not refused";
        } catch (const CrossesLink& e) {
            EXPECT_NE(std::string(e.what()).find("crosses a symbolic link"), std::string::npos) << c.what;
            EXPECT_NE(std::string(e.what()).find("and is not synced"), std::string::npos) << c.what;
        }
        // Two cases ask for missing folders to be created; an entry made behind either link would
        // appear in these lists.
        EXPECT_EQ(l.dir.list("outside"), std::vector<std::string>{"there.txt"}) << c.what;
        EXPECT_EQ(l.dir.list("root/Real"), std::vector<std::string>{"Loop"}) << c.what;
    }
}

TEST(RootDir, WorksBeneathTheRootWithoutFollowingLinks) {
    Layout l;
    RootDir root(l.root);
    // Missing folders are made on the way when asked, and only then.
    EXPECT_THROW(root.open_folder("A/B"), IoError);
    EXPECT_FALSE(root.existing_place("A/B/f.txt").has_value());
    // Only the folders are created; f.txt is still absent, so its status is empty on the check
    // below.
    Place f = root.place("A/B/f.txt", true);
    EXPECT_TRUE(fs::is_directory(l.root / "A/B"));
    EXPECT_FALSE(status_of(f).has_value());

    Fd out = create_exclusive(f, "f.txt");
    ASSERT_TRUE(out);
    EXPECT_FALSE(create_exclusive(f, "f.txt")) << "an existing name is never opened again";
    ASSERT_EQ(::write(out.get(), "abc", 3), 3);
    // A quarter of a second is exact in binary, and the whole part must come back unchanged as
    // tv_sec.
    set_file_times(out.get(), 1700000000.25, f.relpath);
    out.reset();
    EXPECT_EQ(status_of(f)->st_size, 3);
    EXPECT_EQ(status_of(f)->st_mtim.tv_sec, 1700000000);

    l.dir.write("root/A/B/g.txt", "g");
    EXPECT_FALSE(rename_noreplace(f, "g.txt")) << "never replaces";
    EXPECT_EQ(l.dir.read("root/A/B/g.txt"), "g");
    // Now f.txt is gone and its content lives in h.txt, which the next rename puts over g.txt.
    // That leaves g.txt, holding "abc", as the only entry.
    EXPECT_TRUE(rename_noreplace(f, "h.txt"));
    Place g = root.place("A/B/g.txt");
    rename_replace("h.txt", g);
    EXPECT_EQ(l.dir.read("root/A/B/g.txt"), "abc");

    EXPECT_FALSE(remove_empty_folder(root.place("A/B"))) << "not empty";
    EXPECT_TRUE(remove_file(g));
    EXPECT_FALSE(remove_file(g)) << "already gone";
    EXPECT_TRUE(remove_empty_folder(root.place("A/B")));

    // A file where a folder is expected is no link: a plain failure.
    try {
        root.place("plain.txt/x");
        ADD_FAILURE() << "a file is no folder";
    } catch (const CrossesLink&) {
        ADD_FAILURE() << "a file is not a link";
    } catch (const IoError& e) {
        // The code must stay ENOTDIR, because existing_place relies on it to report such a path as
        // absent.
        EXPECT_EQ(e.code(), ENOTDIR);
    }
    // The link itself is a name in the root: its status is the link's.
    EXPECT_TRUE(S_ISLNK(status_of(root.place("Out"))->st_mode));
    // Place refuses links only among the folders before the last name, so the same name can be
    // asked about both ways.
    EXPECT_TRUE(S_ISDIR(status_of(root.place("Out"), true)->st_mode));
}

/*
 * Starts folders and files at various modes, runs the functions on them and compares the mode bits
 * that result.
 */
#include "base/owner_only.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/errors.h"
#include "tests/support/scoped_umask.h"
#include "tests/support/test_dir.h"

namespace fs = std::filesystem;
using namespace lumvale;

namespace {

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // Drops the file-type bits, so the result can be compared with a plain mode.
    return st.st_mode & 07777;
}

}  // namespace

TEST(OwnerOnly, NewAndOlderWiderFoldersAndFilesEndOwnerOnlyUnderUmask000) {
    // With nothing masked, the strict modes must come from the functions and not from the
    // environment's umask.
    ScopedUmask open_umask(0);
    TestDir d;
    struct Case {
        const char* name;
        mode_t before;  // 0: does not exist yet
    };
    // 0500 is tighter than the target, which shows that a folder is set to exactly 0700 and not
    // merely narrowed.
    const Case cases[] = {{"new", 0}, {"wide", 0777}, {"group", 0750}, {"narrow", 0500}};
    for (const Case& c : cases) {
        fs::path dir = d.path() / c.name / ".lumvale";
        if (c.before) {
            fs::create_directories(dir);
            ASSERT_EQ(::chmod(dir.c_str(), c.before), 0);
        }
        ensure_owner_only_folder(dir);
        EXPECT_EQ(mode_of(dir), 0700u) << c.name;

        fs::path file = dir / "events.jsonl";
        if (c.before) {
            int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0666);
            ASSERT_GE(fd, 0);
            ::close(fd);
            // 0777 gives a file of 0666 and 0750 gives 0640. 0500 would give 0400, which the owner
            // could not open for writing, so that case starts at 0600.
            ASSERT_EQ(::chmod(file.c_str(), c.before == 0500 ? 0600 : c.before & 0666), 0);
        }
        int fd = open_owner_only_file(file, O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0) << c.name;
        ::close(fd);
        EXPECT_EQ(mode_of(file), 0600u) << c.name;
    }
}

TEST(OwnerOnly, AFileWhereTheFolderShouldBeIsAnError) {
    TestDir d;
    d.write("taken", "x");
    EXPECT_THROW(ensure_owner_only_folder(d.path() / "taken"), IoError);
    // O_CREAT makes the file but not its missing folder, and the failure comes back as -1, not as
    // an exception.
    EXPECT_EQ(open_owner_only_file(d.path() / "missing" / "f", O_WRONLY), -1);
}

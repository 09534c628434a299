/*
 * Checks the on-disk test against real files in a temporary folder, and that a pin set through one
 * store object is seen by the next.
 */
#include "fod/fod_local.h"

#include <gtest/gtest.h>

#include "tests/support/test_dir.h"

namespace lumvale::fod {
namespace {

TEST(FodOnDisk, AsTheCasesSay) {
    TestDir dir;
    dir.write("Docs/a.txt", "12345");
    dir.write("Docs/short.txt", "12");
    // A directory with a file's name. Its row asks for size 0, as does the missing one, so that
    // neither can pass as an empty file.
    std::filesystem::create_directories(dir.path() / "Docs" / "folder.txt");
    struct Case {
        const char* name;
        ProviderItem item;
        bool want;
    } cases[] = {
        {"present at full size", {"Docs/a.txt", 5, "", false, 0}, true},
        {"present with another size", {"Docs/a.txt", 6, "", false, 0}, false},
        {"a shorter placeholder", {"Docs/short.txt", 5, "", false, 0}, false},
        {"missing", {"Docs/none.txt", 0, "", false, 0}, false},
        {"a folder where the file should be", {"Docs/folder.txt", 0, "", false, 0}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(_fod_on_disk(dir.path(), c.item), c.want) << c.name;
}

TEST(FodPinstore, OpensTheFoldersFileFreshEachTime) {
    TestDir dir;
    Store store(dir.path().string());
    store.ensure_dir();
    auto first = _fod_pinstore(store);
    EXPECT_EQ(first->path(), dir.path() / ".lumvale" / "fod-pins.json");
    first->set("Docs/a.txt", "pin");
    // The first store is still open, and this one is a new object on the same path, so it sees the
    // pin only if set has already written it to the file.
    EXPECT_EQ(_fod_pinstore(store)->state("Docs/a.txt"), std::optional<std::string>("pin"));
}

}  // namespace
}  // namespace lumvale::fod

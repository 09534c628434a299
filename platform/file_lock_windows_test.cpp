#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lumvale::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileLockWindows, OneHolderAtATimeAndTheContentStaysReadable) {
    fs::path path = fs::temp_directory_path() / fs::path(u8"lumvale-tray-lock-Ü.lock");
    std::error_code ec;
    fs::remove(path, ec);
    {
        auto first = FileLock::try_acquire(path);
        ASSERT_TRUE(first);
        EXPECT_FALSE(FileLock::try_acquire(path)) << "a second open of the file is refused";
        // The tray writes its id into its own lock file and others read it:
        // the locked region must not cover the content.
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << 4242;
            out.flush();
            EXPECT_TRUE(out.good());
        }
        std::ifstream in(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text, "4242");
    }
    EXPECT_TRUE(FileLock::try_acquire(path)) << "released with its holder";
    fs::remove(path, ec);
}

}  // namespace
}  // namespace lumvale::platform

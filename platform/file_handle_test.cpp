/*
 * Checks file handles and replacement against real files in the temporary folder. The content
 * tests lay down starting files with plain streams, run the code, and compare the resulting bytes
 * through plain streams too, so an error in FileHandle's own reading cannot hide one in its
 * writing. The failure test looks at the step prefix and the errno value of the IoError instead.
 */
#include "platform/file_handle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "base/errors.h"

namespace lumvale::platform {
namespace {

namespace fs = std::filesystem;

// Going through u8string makes the path decode the bytes as UTF-8; a plain char string would be
// read in the system's code page on Windows.
fs::path utf8_path(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }

// A scratch folder named after the running test. Cases of one test get the same path, so the
// destructor has to empty it before the next case starts.
struct TempFolder {
    fs::path path = fs::temp_directory_path() /
                    (std::string("lumvale-file-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                     "-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    TempFolder() { fs::create_directories(path); }
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path at(const std::string& name) const { return path / utf8_path(name); }
    void write(const std::string& name, const std::string& text) const {
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before anyone opens it again.
        std::ofstream(at(name), std::ios::binary) << text;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(at(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// Reads until read_some gives 0. A 10-byte file arrives as 3, 3, 3 and 1 bytes, which shows that
// the position advances between calls.
std::string read_all(FileHandle& f) {
    std::string out;
    char buf[3];  // small on purpose: several calls per file
    while (std::size_t n = f.read_some(buf, sizeof buf)) out.append(buf, n);
    return out;
}

TEST(FileHandle, ModesAsTheCasesSay) {
    struct Case {
        const char* name;
        const char* file;           // UTF-8 name
        std::optional<std::string> before;  // nothing: no file there
        FileHandle::Mode mode;
        std::function<void(FileHandle&)> work;
        std::string read_back;      // what a read handle gives afterwards
        // Dereferenced without a check below, so each case must give a value.
        std::optional<std::string> after;   // file content afterwards
    } cases[] = {
        {"read gives every byte", "a.bin", std::string("line\r\n\0end", 10), FileHandle::Mode::read,
         [](FileHandle& f) { EXPECT_EQ(read_all(f), std::string("line\r\n\0end", 10)); }, "",
         std::string("line\r\n\0end", 10)},
        {"create empties an existing file", "b.txt", "old content", FileHandle::Mode::create,
         [](FileHandle& f) { f.write_all("new\n"); }, "", "new\n"},
        {"create makes a file with a name that is not ASCII", "Gr\u00fc\u00dfe \u2713 \u65e5\u672c.txt", std::nullopt,
         FileHandle::Mode::create, [](FileHandle& f) { f.write_all("x"); }, "", "x"},
        {"update keeps the content and writes after a cut", "c.txt", "0123456789", FileHandle::Mode::update,
         [](FileHandle& f) {
             // The cut leaves "0123" with the position at 4, so "AB" lands right behind it.
             f.truncate_at(4);
             f.write_all("AB");
         },
         "", "0123AB"},
        {"update can grow the file with zeros", "d.txt", "01", FileHandle::Mode::update,
         [](FileHandle& f) { f.truncate_at(5); }, "", std::string("01\0\0\0", 5)},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        if (c.before) dir.write(c.file, *c.before);
        {
            FileHandle f(dir.at(c.file), c.mode);
            c.work(f);
            // Closed explicitly because a failure here throws and fails the test, while the
            // destructor would swallow it.
            f.close();
        }
        EXPECT_EQ(dir.read(c.file), *c.after) << c.name;
        // Declared after dir and so destroyed before it: the file is closed again by the time the
        // folder is removed.
        FileHandle again(dir.at(c.file), FileHandle::Mode::read);
        EXPECT_EQ(read_all(again), *c.after) << c.name;
    }
}

TEST(FileHandle, FailuresNameTheStepAndKeepTheErrno) {
    TempFolder dir;
    dir.write("plain", "x");
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string step;
        // All cases expect ENOENT, also the create one: creating makes the file but not its parent
        // folder.
        int err;
    } cases[] = {
        {"reading a missing file", [&] { FileHandle(dir.at("missing"), FileHandle::Mode::read); }, "open: ", ENOENT},
        {"updating a missing file", [&] { FileHandle(dir.at("missing"), FileHandle::Mode::update); }, "open: ",
         ENOENT},
        {"creating below a missing folder", [&] { FileHandle(dir.at("no/such"), FileHandle::Mode::create); },
         "open: ", ENOENT},
        {"renaming a missing file", [&] { replace_file(dir.at("missing"), dir.at("other")); }, "rename: ", ENOENT},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            // Reached only when the call did not throw; it records the failure and lets the
            // remaining cases run.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const IoError& e) {
            // rfind with position 0 can match only at the start, so this is a prefix test.
            EXPECT_EQ(std::string(e.what()).rfind(c.step, 0), 0u) << c.name << ": " << e.what();
            EXPECT_EQ(e.code(), c.err) << c.name << ": " << e.what();
        }
    }
}

TEST(FileHandle, ReplaceFileTakesTheNameOverAnExistingFile) {
    struct Case {
        const char* name;
        const char* target;
        bool target_exists;
    } cases[] = {
        {"free name", "new.txt", false},
        {"existing file is replaced", "old.txt", true},
        {"name that is not ASCII", "\u00dcber \u00e9t\u00e9.txt", true},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        dir.write("from.part", "fresh");
        if (c.target_exists) dir.write(c.target, "stale");
        replace_file(dir.at("from.part"), dir.at(c.target));
        EXPECT_EQ(dir.read(c.target), "fresh") << c.name;
        // A copy would pass the content check too; the vanished source shows it was a rename.
        EXPECT_FALSE(fs::exists(dir.at("from.part"))) << c.name;
    }
}

}  // namespace
}  // namespace lumvale::platform

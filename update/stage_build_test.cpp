/*
 * Runs the staging functions on archives written to a temporary directory and judges them by what
 * they return, log and leave on disk. The cases sit mostly in tables: a payload path means staging
 * must succeed with it, nullptr that the stage must be gone. The platform functions are called
 * directly, so the Windows and macOS ones run without those systems; a lambda in env.runner.run
 * takes the place of ditto. A log capture is set up after the archive is written and before the
 * staging call, so its text belongs to that call.
 */
#include "update/stage_build.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/test_dir.h"
#include "update/test_archive.h"
#include "update/test_log_capture.h"

namespace fs = std::filesystem;

namespace lumvale {
namespace {

using testing::TestArchiveFormat;
using testing::TestEntry;

// The platform set here is overwritten by tests that need another. 8u << 20 is 8,388,608 bytes: an
// entry of 64 MiB passes it alone, while three of 3 MiB stay below it singly and pass it at 9 MiB
// together.
UpdateEnv scratch_env(const fs::path& home) {
    UpdateEnv env = update_env_for_home(home);
    env.platform = "linux";
    env.limits.max_total_bytes = 8u << 20;  // 8 MiB keeps the bomb cases quick
    return env;
}

// Stored as 0644, so the check for 0755 depends on staging changing the mode. The archives to be
// refused carry it first, so a usable payload alone does not get them accepted.
const TestEntry EXE{TestEntry::File, "lumenvale/Lumenvale", "#!/bin/sh\necho 2\n", 0644};

TEST(StageBuild, LinuxArchives) {
    // In some link cases the text of a path and its place on disk differ. With here linking to
    // ".", the target here/../.. from lumenvale reads as the stage root but on disk climbs above
    // it. Likewise p/l/evil with target ../.. reads as the root, yet p/l leads to q, and from q
    // the same two steps leave the stage.
    struct Case {
        const char* name;
        TestArchiveFormat format;
        // A link entry holds its target in the content field. A leading @ in a path or a content
        // stands for the temporary directory, whose name is known at run time.
        std::vector<TestEntry> entries;
        const char* payload;  // relative to the stage; nullptr: nothing staged
        const char* log;      // expected ERROR line when nothing is staged
    } cases[] = {
        {"tar.gz", TestArchiveFormat::TarGz, {{TestEntry::Dir, "lumenvale", "", 0755}, EXE}, "lumenvale/Lumenvale", ""},
        {"tar.xz", TestArchiveFormat::TarXz, {EXE}, "lumenvale/Lumenvale", ""},
        {"plain tar", TestArchiveFormat::TarPlain, {EXE}, "lumenvale/Lumenvale", ""},
        {"zip", TestArchiveFormat::Zip, {EXE}, "lumenvale/Lumenvale", ""},
        {"nested folder", TestArchiveFormat::TarGz,
         {{TestEntry::File, "a/readme.txt", "hi"}, {TestEntry::File, "a/b/c/Lumenvale", "bin", 0755}},
         "a/b/c/Lumenvale", ""},
        {"own folder's file before a subfolder's", TestArchiveFormat::TarGz,
         {{TestEntry::File, "a/sub/Lumenvale", "deep"}, {TestEntry::File, "a/Lumenvale", "top"}}, "a/Lumenvale", ""},
        {"links inside the stage are kept", TestArchiveFormat::TarGz,
         {EXE, {TestEntry::File, "lumenvale/lib/libx.so.1", "lib"}, {TestEntry::Symlink, "lumenvale/lib/libx.so", "libx.so.1"},
          {TestEntry::Symlink, "lumenvale/up", "../lumenvale/lib"}, {TestEntry::Hardlink, "lumenvale/lib/copy", "lumenvale/lib/libx.so.1"}},
         "lumenvale/Lumenvale", ""},
        {"no Lumenvale", TestArchiveFormat::TarGz, {{TestEntry::File, "lumenvale/other", "x"}}, nullptr,
         "ERROR update(linux): no Lumenvale binary in staged archive"},
        {"a link named Lumenvale is no binary", TestArchiveFormat::TarGz,
         {{TestEntry::File, "real", "x", 0755}, {TestEntry::Symlink, "d/Lumenvale", "../real"}}, nullptr,
         "ERROR update(linux): no Lumenvale binary in staged archive"},
        {"parent step", TestArchiveFormat::TarGz, {EXE, {TestEntry::File, "../outside/evil", "x"}}, nullptr, "unpack"},
        {"parent step inside a path", TestArchiveFormat::TarGz, {EXE, {TestEntry::File, "lumenvale/../../outside/evil", "x"}},
         nullptr, "unpack"},
        {"parent step in a zip", TestArchiveFormat::Zip, {EXE, {TestEntry::File, "../outside/evil", "x"}}, nullptr, "unpack"},
        {"absolute path", TestArchiveFormat::TarGz, {EXE, {TestEntry::File, "@/outside/evil", "x"}}, nullptr, "unpack"},
        {"absolute path in a zip", TestArchiveFormat::Zip, {EXE, {TestEntry::File, "@/outside/evil", "x"}}, nullptr, "unpack"},
        {"symlink to an absolute path", TestArchiveFormat::TarGz, {EXE, {TestEntry::Symlink, "lumenvale/out", "@/outside"}},
         nullptr, "unpack"},
        {"symlink climbing out", TestArchiveFormat::TarGz, {EXE, {TestEntry::Symlink, "lumenvale/out", "../../outside"}},
         nullptr, "unpack"},
        {"symlink climbing after a name", TestArchiveFormat::TarGz,
         {EXE, {TestEntry::Symlink, "lumenvale/here", "."}, {TestEntry::Symlink, "lumenvale/out", "here/../.."}}, nullptr,
         "unpack"},
        {"file written through a link", TestArchiveFormat::TarGz,
         {EXE, {TestEntry::Symlink, "lumenvale/lib", "."}, {TestEntry::File, "lumenvale/lib/evil", "x"}}, nullptr, "unpack"},
        {"link placed through a link", TestArchiveFormat::TarGz,
         {EXE, {TestEntry::Dir, "p", "", 0755}, {TestEntry::Symlink, "p/l", "../q"}, {TestEntry::Dir, "q", "", 0755},
          {TestEntry::Symlink, "p/l/evil", "../.."}},
         nullptr, "unpack"},
        {"hard link to a file outside", TestArchiveFormat::TarGz, {EXE, {TestEntry::Hardlink, "lumenvale/h", "../outside/target"}},
         nullptr, "unpack"},
        {"hard link to an absolute path", TestArchiveFormat::TarGz, {EXE, {TestEntry::Hardlink, "lumenvale/h", "@/outside/target"}},
         nullptr, "unpack"},
        {"special file", TestArchiveFormat::TarGz, {EXE, {TestEntry::Fifo, "lumenvale/pipe", ""}}, nullptr, "unpack"},
        {"tar bomb", TestArchiveFormat::TarGz, {EXE, {TestEntry::File, "lumenvale/zeros", "", 0644, 64u << 20}}, nullptr,
         "size bound"},
        {"zip bomb", TestArchiveFormat::Zip, {EXE, {TestEntry::File, "lumenvale/zeros", "", 0644, 64u << 20}}, nullptr,
         "size bound"},
        {"many small files past the bound", TestArchiveFormat::TarGz,
         {EXE, {TestEntry::File, "a", "", 0644, 3u << 20}, {TestEntry::File, "b", "", 0644, 3u << 20},
          {TestEntry::File, "c", "", 0644, 3u << 20}},
         nullptr, "size bound"},
        {"not an archive", TestArchiveFormat::TarGz, {}, nullptr, "ERROR update(linux): could not unpack staged archive"},
    };
    for (const auto& c : cases) {
        TestDir dir;
        const fs::path home = dir.path() / "home";
        const fs::path outside = dir.path() / "outside";
        fs::create_directories(home);
        fs::create_directories(outside);
        // The absolute-path entries aim at this folder. Its listing shows a file added there, and
        // the content of target shows a write through a hard link.
        dir.write("outside/target", "keep");
        const UpdateEnv env = scratch_env(home);
        // Named .zip whatever the format, so the name gives no help in telling a tar from a zip.
        const fs::path archive = dir.path() / "lv-update-test.zip";
        auto entries = c.entries;
        for (auto& e : entries) {
            if (!e.path.empty() && e.path[0] == '@') e.path = dir.path().string() + e.path.substr(1);
            if (!e.content.empty() && e.content[0] == '@') e.content = dir.path().string() + e.content.substr(1);
        }
        if (entries.empty()) {
            dir.write("lv-update-test.zip", "this is not an archive at all");
        } else {
            testing::write_test_archive(archive, c.format, entries);
        }
        // An earlier stage is cleared whatever happens next.
        dir.write("home/.lumvale-update-stage/old/Lumenvale", "old");
        testing::LogCapture logs;
        const auto staged = _stage_update_linux(archive, "3.18.0", env);
        EXPECT_FALSE(fs::exists(archive)) << c.name << ": the download is deleted";
        EXPECT_EQ(dir.list("outside"), std::vector<std::string>{"target"}) << c.name;
        EXPECT_EQ(dir.read("outside/target"), "keep") << c.name;
        if (c.payload) {
            // ASSERT, as staged is dereferenced below; a failure ends the whole test and the cases
            // after it do not run.
            ASSERT_TRUE(staged) << c.name << "\n" << logs.text();
            const fs::path want = env.paths.update_stage / c.payload;
            EXPECT_EQ(staged->payload, want.string()) << c.name;
            // perms::all is 0777, which leaves setuid, setgid and sticky bits out of the
            // comparison.
            EXPECT_EQ(fs::status(want).permissions() & fs::perms::all, fs::perms(0755)) << c.name;
            // Goes through the real reader, which refuses a marker whose version is not newer than
            // the running one, hence 3.17.0 against 3.18.0.
            const auto read = _read_staged_update(env.paths, "3.17.0");
            ASSERT_TRUE(read) << c.name;
            EXPECT_EQ(read->payload, want.string()) << c.name;
            // The stage exists again by now, so the old subfolder is what shows that the earlier
            // content was cleared.
            EXPECT_FALSE(fs::exists(env.paths.update_stage / "old")) << c.name;
            EXPECT_TRUE(logs.has("WARNING update(linux): v3.18.0 downloaded and ready to install")) << c.name;
        } else {
            EXPECT_FALSE(staged) << c.name;
            EXPECT_FALSE(fs::exists(env.paths.update_staged)) << c.name;
            EXPECT_FALSE(fs::exists(env.paths.update_stage)) << c.name << ": the stage is discarded";
            EXPECT_NE(logs.text().find(c.log), std::string::npos) << c.name << "\n" << logs.text();
            // These words do not fix the start of the line, so the full prefix is required as
            // well.
            if (std::string(c.log) == "unpack" || std::string(c.log) == "size bound") {
                EXPECT_NE(logs.text().find("ERROR update(linux): could not unpack staged archive: "), std::string::npos)
                    << c.name;
            }
        }
    }
}

// The first case puts the executable in the earlier folder, so folder order alone would choose it;
// the installer wins because it is looked for first. In the last one, ..\evil.exe counts as a
// parent step since a backslash separates as a slash does, and the good Lumenvale.exe before it is
// discarded too.
TEST(StageBuild, WindowsZip) {
    struct Case {
        const char* name;
        std::vector<TestEntry> entries;
        const char* payload;
    } cases[] = {
        {"installer beats the executable",
         {{TestEntry::File, "a/Lumenvale.exe", "exe"}, {TestEntry::File, "b/c/LumenvaleSetup.exe", "setup"}},
         "b/c/LumenvaleSetup.exe"},
        {"executable in capitals", {{TestEntry::File, "dist/LUMENVALE.EXE", "exe"}}, "dist/LUMENVALE.EXE"},
        {"installer in lower case", {{TestEntry::File, "lumenvalesetup.exe", "setup"}}, "lumenvalesetup.exe"},
        {"neither", {{TestEntry::File, "readme.txt", "x"}}, nullptr},
        {"parent step", {{TestEntry::File, "Lumenvale.exe", "x"}, {TestEntry::File, "..\\evil.exe", "x"}}, nullptr},
    };
    for (const auto& c : cases) {
        TestDir dir;
        fs::create_directories(dir.path() / "home");
        UpdateEnv env = scratch_env(dir.path() / "home");
        env.platform = "windows";
        const fs::path zip = dir.path() / "lv-update-w.zip";
        testing::write_test_archive(zip, TestArchiveFormat::Zip, c.entries);
        testing::LogCapture logs;
        const auto staged = _stage_update_windows(zip, "3.18.0", env);
        EXPECT_FALSE(fs::exists(zip)) << c.name;
        // Lists the top of the temporary directory: the archive has to be gone and nothing new may
        // stand beside home.
        EXPECT_EQ(dir.list(), std::vector<std::string>{"home"}) << c.name;
        if (c.payload) {
            ASSERT_TRUE(staged) << c.name << "\n" << logs.text();
            // The payload keeps the spelling from the archive: LUMENVALE.EXE is folded for
            // comparison, not in the result.
            EXPECT_EQ(staged->payload, (env.paths.update_stage / c.payload).string()) << c.name;
            // The log line names the file without its folders, LumenvaleSetup.exe for
            // b/c/LumenvaleSetup.exe.
            const std::string name = fs::path(c.payload).filename().string();
            EXPECT_TRUE(logs.has("WARNING update(win): v3.18.0 downloaded and ready to install (" + name + ")")) << c.name;
        } else {
            EXPECT_FALSE(staged) << c.name;
            EXPECT_FALSE(fs::exists(env.paths.update_stage)) << c.name;
        }
    }
}

// The tar holds a file that would be accepted from a zip and bears a .zip name, so the format
// alone causes the refusal.
TEST(StageBuild, WindowsRefusesTar) {
    TestDir dir;
    fs::create_directories(dir.path() / "home");
    UpdateEnv env = scratch_env(dir.path() / "home");
    const fs::path tar = dir.path() / "lv-update-t.zip";
    testing::write_test_archive(tar, TestArchiveFormat::TarGz, {{TestEntry::File, "Lumenvale.exe", "x"}});
    testing::LogCapture logs;
    EXPECT_FALSE(_stage_update_windows(tar, "3.18.0", env));
    EXPECT_NE(logs.text().find("ERROR update(win): could not unpack staged zip: "), std::string::npos) << logs.text();
}

// zip and made are independent: the first is what check_archive reads, the second what the lambda
// leaves in the stage. That lets a plain bundle zip be paired with a stage lacking the executable,
// and a refused zip with files that would pass had ditto run.
TEST(StageBuild, MacUnpacksWithDitto) {
    const std::vector<TestEntry> bundle_zip = {{TestEntry::File, "Lumenvale.app/Contents/MacOS/Lumenvale", "bin", 0755}};
    struct Case {
        const char* name;
        std::vector<TestEntry> zip;
        bool ditto_ok;
        std::vector<std::string> made;  // files the stand-in for ditto leaves in the stage
        const char* payload;
        const char* log;
        bool ditto_runs;
    } cases[] = {
        {"bundle", bundle_zip, true, {"Lumenvale.app/Contents/MacOS/Lumenvale"}, "Lumenvale.app",
         "WARNING update: v3.18.0 downloaded and ready to install (waiting for user / next launch)", true},
        {"bundle under another name", bundle_zip, true, {"Other.app/Contents/MacOS/Lumenvale", "notes.txt"}, "Other.app",
         "", true},
        {"bundle without executable", bundle_zip, true, {"Lumenvale.app/Contents/Info.plist"}, nullptr,
         "ERROR update: staged zip has no valid Lumenvale.app", true},
        {"no bundle at the top", bundle_zip, true, {"x/Lumenvale.app/Contents/MacOS/Lumenvale"}, nullptr,
         "ERROR update: staged zip has no valid Lumenvale.app", true},
        {"ditto fails", bundle_zip, false, {}, nullptr,
         "ERROR update: could not unpack the new build with ditto: ditto failed", true},
        {"a member climbing out is refused before ditto runs",
         {bundle_zip[0], {TestEntry::File, "../../Library/LaunchAgents/evil.plist", "x"}}, true,
         {"Lumenvale.app/Contents/MacOS/Lumenvale"}, nullptr,
         "ERROR update: could not unpack the new build with ditto: unpack: refused entry outside the stage: "
         "../../Library/LaunchAgents/evil.plist",
         false},
        {"a zip bomb is refused before ditto runs",
         {bundle_zip[0], {TestEntry::File, "Lumenvale.app/zeros", "", 0644, 64u << 20}}, true,
         {"Lumenvale.app/Contents/MacOS/Lumenvale"}, nullptr,
         "ERROR update: could not unpack the new build with ditto: unpack: archive expands past the size bound", false},
    };
    for (const auto& c : cases) {
        TestDir dir;
        fs::create_directories(dir.path() / "home");
        UpdateEnv env = scratch_env(dir.path() / "home");
        env.platform = "mac";
        // Declared inside the loop, so the count starts at zero for each case.
        std::vector<std::vector<std::string>> ran;
        env.runner.run = [&](const std::vector<std::string>& argv) {
            ran.push_back(argv);
            // The stage path is spelled out here and has to match env.paths.update_stage, or the
            // search finds nothing.
            for (const auto& f : c.made) dir.write("home/.lumvale-update-stage/" + f, "x");
            return c.ditto_ok;
        };
        const auto zip = dir.path() / "lv-update-m.zip";
        testing::write_test_archive(zip, TestArchiveFormat::Zip, c.zip);
        testing::LogCapture logs;
        const auto staged = _stage_update_mac(zip, "3.18.0", env);
        // ASSERT guards ran[0] below. A count of 0 in the refused cases shows that the check comes
        // before ditto, not after.
        ASSERT_EQ(ran.size(), c.ditto_runs ? 1u : 0u) << c.name;
        if (c.ditto_runs) {
            EXPECT_EQ(ran[0], (std::vector<std::string>{"ditto", "-x", "-k", zip.string(), env.paths.update_stage.string()}))
                << c.name;
        }
        EXPECT_FALSE(fs::exists(zip)) << c.name;
        EXPECT_EQ(staged.has_value(), c.payload != nullptr) << c.name;
        // The check above lets the test go on after a failure, so staged is tested again before it
        // is dereferenced.
        if (c.payload && staged) {
            EXPECT_EQ(staged->payload, (env.paths.update_stage / c.payload).string()) << c.name;
        }
        if (!c.payload) {
            // Covers files the lambda left as well: in the case without executable, Info.plist was
            // written and must be gone.
            EXPECT_FALSE(fs::exists(env.paths.update_stage)) << c.name;
        }
        if (*c.log) {
            EXPECT_TRUE(logs.has(c.log)) << c.name << "\n" << logs.text();
        }
    }
}

}  // namespace
}  // namespace lumvale

/*
 * Checks, mostly with tables of cases, how the application reads its command line and how it finds
 * its assets, its configuration and the commands that start it again. Each row holds an input and
 * the expected answer, and a loop feeds it to the function under test. The last two tests pin
 * colours and user-facing texts to literal values, so changing such a constant means changing the
 * test as well. The tests share no state: the one that needs folders builds them in its own
 * TestDir.
 */
#include "app/roles.h"

#include <gtest/gtest.h>

#include "app/assets.h"
#include "app/configured.h"
#include "app/launch_commands.h"
#include "app/messages.h"
#include "app/palette.h"
#include "base/json_file.h"
#include "diag/log_paths.h"
#include "platform/process.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using nlohmann::json;
namespace fs = std::filesystem;

// The log a process writes follows the role it runs: a one-shot sync started
// with --tray as well must not open and rotate the running tray agent's log.
TEST(ChooseRole, SwitchesAnywhereAndTheOneShotSyncFirst) {
    // Each row pins two answers for the same arguments, the role and the log role. If the
    // precedence changed in choose_role but not in _diag_role, or the other way round, a row with
    // both switches would fail.
    struct Case {
        std::vector<std::string> args;
        ProcessRole role;
        const char* log_role;
    } cases[] = {
        {{"Lumenvale"}, ProcessRole::Window, "app"},
        {{"Lumenvale", "--tray"}, ProcessRole::Tray, "tray"},
        {{"Lumenvale", "-psn_0_1234", "--tray"}, ProcessRole::Tray, "tray"},
        {{"Lumenvale", "--background-sync"}, ProcessRole::BackgroundSync, "sync"},
        {{"Lumenvale", "--background-sync", "/home/a/Lumenvale"}, ProcessRole::BackgroundSync, "sync"},
        {{"Lumenvale", "--tray", "--background-sync"}, ProcessRole::BackgroundSync, "sync"},
        {{"Lumenvale", "--background-sync", "--tray"}, ProcessRole::BackgroundSync, "sync"},
        {{"Lumenvale", "--trays", "background-sync"}, ProcessRole::Window, "app"},
        {{"--tray"}, ProcessRole::Window, "app"},  // the program's own name is no switch
        {{}, ProcessRole::Window, "app"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, and the streamed arguments tell which row
    // failed.
    for (const auto& c : cases) {
        EXPECT_EQ(choose_role(c.args), c.role) << ::testing::PrintToString(c.args);
        EXPECT_EQ(_diag_role(c.args), c.log_role) << ::testing::PrintToString(c.args);
    }
}

// The rows with two switches fix the precedence. "--version --help" gives help although version
// stands first, and "--help -v" gives the unknown "-v" although help was seen before it. "--fast"
// after --background-sync is reported too, because a word starting with "--" cannot be its folder,
// while "-dash-folder" can.
TEST(CheckCommandLine, HelpVersionAndUnknownOptionsComeBeforeAnyRole) {
    struct Case {
        std::vector<std::string> args;
        LaunchAsk ask;
        std::string unknown;
    } cases[] = {
        {{"Lumenvale"}, LaunchAsk::RunRole, ""},
        {{"Lumenvale", "--tray"}, LaunchAsk::RunRole, ""},
        {{"Lumenvale", "--background-sync", "/home/a/Lumenvale"}, LaunchAsk::RunRole, ""},
        {{"Lumenvale", "--background-sync", "-dash-folder"}, LaunchAsk::RunRole, ""},
        {{"Lumenvale", "-psn_0_1234", "--tray"}, LaunchAsk::RunRole, ""},
        {{"Lumenvale", "--help"}, LaunchAsk::ShowHelp, ""},
        {{"Lumenvale", "--tray", "-h"}, LaunchAsk::ShowHelp, ""},
        {{"Lumenvale", "--version", "--help"}, LaunchAsk::ShowHelp, ""},
        {{"Lumenvale", "--version"}, LaunchAsk::ShowVersion, ""},
        {{"Lumenvale", "--trays"}, LaunchAsk::UnknownOption, "--trays"},
        {{"Lumenvale", "--help", "-v"}, LaunchAsk::UnknownOption, "-v"},
        {{"Lumenvale", "--background-sync", "--fast"}, LaunchAsk::UnknownOption, "--fast"},
        {{"Lumenvale", "-"}, LaunchAsk::UnknownOption, "-"},
        {{"--help"}, LaunchAsk::RunRole, ""},  // the program's own name is no switch
    };
    for (const auto& c : cases) {
        CommandLineCheck got = check_command_line(c.args);
        EXPECT_EQ(got.ask, c.ask) << ::testing::PrintToString(c.args);
        EXPECT_EQ(got.unknown_option, c.unknown) << ::testing::PrintToString(c.args);
    }
    // The input ends in one real escape byte (0x1b). The expected text has the four visible
    // characters \x1b in its place, so the message cannot send control codes to a terminal.
    EXPECT_EQ(unknown_option_line("--x\x1b"), "Lumenvale: unknown option '--x\\x1b'; see 'Lumenvale --help'");
}

// An empty argument and "--tray" both fall back to the configuration, while a lone "-" is taken as
// a folder. A configured root that is not a string, here the number 7, counts as not set and gives
// "".
TEST(BackgroundSyncRoot, ArgumentAfterTheSwitchElseTheConfiguredRoot) {
    json conf = {{"root", "/home/a/Lumenvale"}};
    struct Case {
        std::vector<std::string> args;
        json conf;
        std::string root;
    } cases[] = {
        {{"L", "--background-sync", "/data/Shared"}, conf, "/data/Shared"},
        {{"L", "--background-sync"}, conf, "/home/a/Lumenvale"},
        {{"L", "--background-sync", ""}, conf, "/home/a/Lumenvale"},
        {{"L", "--background-sync", "--tray"}, conf, "/home/a/Lumenvale"},
        {{"L", "--tray", "--background-sync", "/data/Shared"}, conf, "/data/Shared"},
        {{"L", "--background-sync"}, json::object(), ""},
        {{"L", "--background-sync"}, {{"root", 7}}, ""},
        {{"L", "--background-sync", "-"}, json::object(), "-"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(background_sync_root(c.args, c.conf), c.root) << ::testing::PrintToString(c.args);
    }
}

// These vectors must stay readable by choose_role and background_sync_root, since the started
// process parses them again. The path with a space remains one element and gets no quotes.
TEST(LaunchCommands, NameThisExecutable) {
    std::string exe = platform::current_executable().string();
    EXPECT_EQ(background_sync_cmd("/home/a/My Files"),
              (std::vector<std::string>{exe, "--background-sync", "/home/a/My Files"}));
    EXPECT_EQ(tray_cmd(), (std::vector<std::string>{exe, "--tray"}));
}

namespace {

// Width and height from a PNG's header.
std::pair<unsigned, unsigned> png_size(const fs::path& p) {
    std::string data = read_file_text(p);
    // EXPECT is used because the ASSERT macros need a function returning void. If the file has
    // fewer than 12 bytes, the substr(12, 4) below throws std::out_of_range, which also fails the
    // test.
    EXPECT_EQ(data.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << p;
    EXPECT_EQ(data.substr(12, 4), "IHDR");
    // PNG stores its integers with the high byte first. The bytes 00 00 02 00 build up as 0, 0, 2
    // and 512. Without the cast to unsigned char, a byte of 0x80 or more would be sign-extended
    // where char is signed and would overwrite the higher bits.
    auto be32 = [&data](std::size_t at) {
        unsigned v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(data[at + i]);
        return v;
    };
    // The signature takes 8 bytes, the chunk length 4 and the chunk type 4, so the width starts at
    // byte 16 and the height at 20.
    return {be32(16), be32(20)};
}

}  // namespace

TEST(Assets, IconsAndLockupArePngsOfTheirSizes) {
    EXPECT_EQ(png_size(asset_path(ICON_512)), std::make_pair(512u, 512u));
    EXPECT_EQ(png_size(asset_path(ICON_64)), std::make_pair(64u, 64u));
    auto [w, h] = png_size(asset_path(LOCKUP));
    // Stricter than the message says: the width must exceed twice the height, so 200 by 100 would
    // fail and 201 by 100 would pass.
    EXPECT_GT(w, 2 * h) << "a lockup is wider than tall";
    EXPECT_EQ(asset_path("x.png").parent_path(), resource_dir() / "assets");
}

// The order of the list is the order of preference: with both icons present the first wins. When
// none exists the result is an empty path, not an error.
TEST(Assets, FirstExistingAssetToleratesMissingFiles) {
    EXPECT_EQ(first_existing_asset({"lumvale-missing.png", ICON_64}), asset_path(ICON_64));
    EXPECT_EQ(first_existing_asset({ICON_512, ICON_64}), asset_path(ICON_512));
    EXPECT_EQ(first_existing_asset({"lumvale-missing.png"}), fs::path());
}

// A root alone is not enough: "state-only" has the state folder but no config.json, and "deleted"
// is never created. A trailing slash on the root makes no difference.
TEST(Configured, OnlyWithARootWhoseStateFolderHoldsTheConfig) {
    TestDir dir;
    dir.write("linked/.lumvale/config.json", "{\"server\": \"http://127.0.0.1:1\", \"token\": \"t\"}");
    dir.write("unlinked/notes.txt", "x");
    dir.write("state-only/.lumvale/state.json", "{}");
    struct Case {
        json conf;
        bool configured;
    } cases[] = {
        {json::object(), false},
        {{{"root", ""}}, false},
        {{{"root", (dir.path() / "linked").string()}}, true},
        {{{"root", (dir.path() / "linked/").string()}}, true},
        {{{"root", (dir.path() / "unlinked").string()}}, false},
        {{{"root", (dir.path() / "state-only").string()}}, false},
        {{{"root", (dir.path() / "deleted").string()}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_configured(c.conf), c.configured) << c.conf.dump();
}

namespace {

// A named constant and the value it must have.
struct Constant {
    const char* name;
    const char* value;
    // Written out again in the test, so that a changed constant is compared with something
    // independent of it.
    const char* expected;
};

void expect_constants(std::initializer_list<Constant> cases) {
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two const char* would compare their
    // addresses.
    for (const auto& c : cases) EXPECT_STREQ(c.value, c.expected) << c.name;
}

}  // namespace

// The comparison is case-sensitive, so rewriting "#4F46E5" in lower case fails although the colour
// is the same.
TEST(Palette, TheApplicationsColours) {
    expect_constants({
        {"C_INDIGO", C_INDIGO, "#4F46E5"}, {"C_INDIGO_D", C_INDIGO_D, "#4338ca"}, {"C_INK", C_INK, "#0f172a"},
        {"C_MUT", C_MUT, "#64748b"},       {"C_FAINT", C_FAINT, "#94a3b8"},       {"C_CARD", C_CARD, "#ffffff"},
        {"C_BG", C_BG, "#f4f6fb"},         {"C_LINE", C_LINE, "#e3e8f0"},         {"C_SOFT", C_SOFT, "#eef1f7"},
        {"C_OK", C_OK, "#0f9d58"},         {"C_WARN", C_WARN, "#b45309"},         {"C_DANGER", C_DANGER, "#dc2626"},
    });
}

// The long texts are adjacent literals that the compiler joins, so the space at the end of each
// piece matters. The dash is spelled as its three UTF-8 bytes; the space after \x94 ends that
// escape.
TEST(Messages, TheTextsTheUserReads) {
    expect_constants({
        {"crash box title", CRASH_BOX_TITLE, "Lumenvale couldn't start"},
        {"crash box text", CRASH_BOX_TEXT,
         "Lumenvale ran into a problem while starting.\n\nAn encrypted diagnostic report was sent to support "
         "automatically so we can look into it. If it keeps happening, let your administrator know."},
        {"help menu", HELP_MENU, "Help"},
        {"help item", HELP_ITEM, "Lumenvale Help"},
        {"diagnostics item", SEND_DIAGNOSTICS_ITEM, "Send Diagnostics to Support"},
        {"diagnostics sent", DIAGNOSTICS_SENT_TEXT,
         "Diagnostics sent to support \xE2\x80\x94 an operator can now review them."},
        {"diagnostics failed", DIAGNOSTICS_FAILED_TEXT,
         "Couldn't send diagnostics (are you online and signed in?). The log is still saved locally; use Open "
         "Diagnostic Logs."},
    });
}

/*
 * Covers log start-up from role and folder choice to what ends up on disk. The pieces are tested
 * directly with temporary homes and local loggers, but start_log acts once per process, so its
 * tests run it in child processes and the parent inspects the files left behind. The decoder, with
 * the build's own passphrase, turns those files back into text for comparison.
 */
#include "diag/log_setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "base/json_file.h"
#include "diag/log_decode.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
namespace fs = std::filesystem;

TEST(DiagRole, FromTheCommandLine) {
    // Flags match whole arguments, so "--trayx" and "-tray" select nothing, and a sync flag wins
    // when both are present.
    struct Case {
        std::vector<std::string> args;
        std::string role;
    } cases[] = {
        {{"Lumenvale"}, "app"},
        {{"Lumenvale", "--tray"}, "tray"},
        {{"Lumenvale", "--background-sync"}, "sync"},
        {{"Lumenvale", "--background-sync", "/home/a/Lumenvale"}, "sync"},
        {{"Lumenvale", "--background-sync", "--tray"}, "sync"},
        {{"Lumenvale", "--trayx", "-tray"}, "app"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_diag_role(c.args), c.role) << ::testing::PrintToString(c.args);
        EXPECT_EQ(log_file_name(c.role), "lumvale-" + c.role + ".log");
    }
}

TEST(DiagDir, CreatedUnderTheHomeOrTheTemporaryFolderWhenThatFails) {
    TestDir home;
    fs::path dir = _diag_dir(home.path());
    EXPECT_EQ(dir, home.path() / ".local" / "state" / "lumenvale" / "logs");
    EXPECT_TRUE(fs::is_directory(dir));

    TestDir blocked;
    // A regular file in the place of .local makes creating the folders fail, which forces the
    // fallback.
    blocked.write(".local", "a file where a folder should be");
    EXPECT_EQ(_diag_dir(blocked.path()), fs::temp_directory_path());
}

TEST(MakeLogger, OneFileHandlerAndTheConsoleOnlyInDevelopmentRuns) {
    ::unsetenv("LUMVALE_LOG_LEVEL");
    TestDir dir;
    EnvelopeHandler::Options options{.path = dir.path() / "lumvale-app.log",
                                     .app_conf = dir.path() / ".lumvale-app.json"};
    // The options are the same in both rounds, but each gets a new logger, so the handler count
    // starts afresh.
    for (bool frozen : {true, false}) {
        Logger logger;
        logger.add_handler(std::make_shared<StderrHandler>());  // as the process logger starts
        _make_logger(options, frozen, logger);
        // It returns as soon as it finds the file handler, so a development run does not gain a
        // second console either.
        _make_logger(options, frozen, logger);  // a second call changes nothing
        int files = 0, consoles = 0;
        for (const auto& h : logger.handlers()) {
            if (std::dynamic_pointer_cast<EnvelopeHandler>(h)) ++files;
            // A frozen run must also have lost the console handler added above, which is why
            // consoles are counted and not merely looked up.
            if (auto c = std::dynamic_pointer_cast<StderrHandler>(h)) {
                ++consoles;
                EXPECT_EQ(c->level, LogLevel::Debug);
            }
            EXPECT_EQ(h->level, LogLevel::Debug);
        }
        EXPECT_EQ(files, 1) << "frozen=" << frozen;
        EXPECT_EQ(consoles, frozen ? 0 : 1) << "frozen=" << frozen;
    }
}

namespace {

fs::path logs_under(const fs::path& home) { return home / ".local" / "state" / "lumenvale" / "logs"; }

// What start_log sets up in a fresh process (a child, since it acts once per process).
void start_and_exit(const fs::path& home, const std::vector<std::string>& args, bool write_entry) {
    // Passing true for frozen keeps the console out, so entries go to the file alone.
    start_log(args, true, home);
    // Status 3 sets wrong paths apart from a normal end with 0, and _Exit leaves at once without
    // running destructors.
    if (DIAG_DIR != logs_under(home) || LOG_PATH != DIAG_DIR / ("lumvale-" + DIAG_ROLE + ".log"))
        std::_Exit(3);
    if (write_entry) lumvale::log.info("sync: start  (root=%s)", "/home/a/Lumenvale");
    std::exit(0);
}

}  // namespace

TEST(StartLog, AProcessThatNeverLogsCreatesNoFile) {
    TestDir home;
    // The child's globals vanish with it, but the folder it made stays on disk for the parent to
    // check.
    EXPECT_EXIT(start_and_exit(home.path(), {"Lumenvale", "--tray"}, false), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(fs::is_directory(logs_under(home.path())));
    // Installing the handler must not create the file; that waits for the first entry.
    EXPECT_TRUE(fs::is_empty(logs_under(home.path())));
}

TEST(StartLog, EntriesGoEncryptedIntoTheRolesFile) {
    TestDir home;
    EXPECT_EXIT(start_and_exit(home.path(), {"Lumenvale", "--background-sync"}, true),
                ::testing::ExitedWithCode(0), "");
    fs::path file = logs_under(home.path()) / "lumvale-sync.log";
    std::string raw = read_file_text(file);
    // This home has no app configuration and so no public key, which is why the line is sealed
    // under the fallback key.
    EXPECT_EQ(raw.substr(0, 3), "$1$");
    EXPECT_EQ(raw.find("sync: start"), std::string::npos);
    std::string text = decode_log_file(file, {});
    // The timestamp takes 19 characters; the space after it is kept and starts the expected text.
    EXPECT_EQ(text.substr(19), " INFO  sync: start  (root=/home/a/Lumenvale)\n");
}

TEST(StartLog, AnUncaughtFailureIsLoggedThenReportedAsUsual) {
    TestDir home;
    auto crash = [&home] {
        start_log({"Lumenvale"}, true, home.path());
        // Thrown in a thread of its own, the exception meets no catch block of the test framework
        // and goes straight to terminate.
        std::thread([] { throw std::runtime_error("disk gone"); }).join();
    };
    // This is the runtime's own report, so matching it shows that the hook passed control on to
    // the previous handler.
    EXPECT_DEATH(crash(), "terminate called after throwing an instance of 'std::runtime_error'");
    std::string text = decode_log_file(logs_under(home.path()) / "lumvale-app.log", {});
    // The order is the message, the exception's type and text, then the stack that the hook
    // appended.
    EXPECT_NE(text.find(" ERROR UNCAUGHT EXCEPTION\nstd::runtime_error: disk gone\nstack"), std::string::npos)
        << text;
}

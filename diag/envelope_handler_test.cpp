/*
 * Runs the log file handler against real files in a test directory: tests emit records, then look
 * at the raw lines and at what decode_log_file turns them back into. Whether a file is sealed to a
 * key or holds fallback lines depends on whether the test has written a public key to the conf
 * path that the fixture hands to the handler. The rotation tests pass small limits, such as 400
 * bytes, so that a few entries are enough to fill a file.
 */
#include "diag/envelope_handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <thread>

#include "base/json_file.h"
#include "diag/base64.h"
#include "diag/log_cipher.h"
#include "diag/log_decode.h"
#include "diag/testing_rsa_keys.h"
#include "tests/support/scoped_umask.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
namespace fs = std::filesystem;
namespace tk = lumvale::testing_keys;

namespace {

// Stamps the record with the current time, so tests check the form of the stamp or skip its 19
// characters instead of comparing its value.
LogRecord rec(const std::string& message, LogLevel level = LogLevel::Info, const std::string& trace = "") {
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return LogRecord{level, message, trace, now};
}

// A final line end adds no empty element: "a\nb\n" gives two lines, while "a\n\nb" gives three
// with an empty one in the middle. Text after the last line end is kept as a line.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

struct HandlerTest : ::testing::Test {
    // Declared first because the two paths below are initialised from it, and members are
    // initialised in the order of their declaration.
    TestDir dir;
    fs::path log_path = dir.path() / "lumvale-app.log";
    fs::path conf = dir.path() / ".lumvale-app.json";

    // backup_count keeps its default of three, which the expectations on ".1" to ".3" rely on. The
    // conf file does not exist until a test writes it, so a handler starts without a public key by
    // default.
    EnvelopeHandler::Options options(std::uintmax_t max_bytes = LOG_MAX_BYTES) const {
        return {.path = log_path, .max_bytes = max_bytes, .app_conf = conf};
    }
    fs::path backup(int i) const { return fs::path(log_path.string() + "." + std::to_string(i)); }
    std::vector<std::string> raw_lines(const fs::path& p) const { return split_lines(read_file_text(p)); }

    // The messages of a file's INFO entries, checking each entry's form.
    std::vector<std::string> messages(const fs::path& p, const std::string& pem = "") const {
        // INFO is padded to five characters and then followed by a space, hence the two spaces;
        // the one group captures the message.
        static const std::regex entry(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d INFO  (.*)$)");
        std::vector<std::string> out;
        for (const std::string& line : split_lines(decode_log_file(p, {.private_key_pem = pem}))) {
            std::smatch m;
            EXPECT_TRUE(std::regex_match(line, m, entry)) << "not a whole entry: " << line;
            // After a failed match m is empty, so the whole line is added and shows up in the
            // caller's comparison as well.
            out.push_back(m.size() > 1 ? m[1].str() : line);
        }
        return out;
    }
};

using Msgs = std::vector<std::string>;

}  // namespace

// The time zone is pinned because the stamp is in local time. The record's .75 second has to be
// dropped, not rounded up to 22:13:21, and the longer names WARNING and CRITICAL must not be cut
// to five characters.
TEST(EntryPlaintext, StampLevelPaddedToFiveAndTrace) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    struct Case {
        LogLevel level;
        std::string trace, expected;
    } cases[] = {
        {LogLevel::Debug, "", "2023-11-14 22:13:20 DEBUG sync: x"},
        {LogLevel::Info, "", "2023-11-14 22:13:20 INFO  sync: x"},
        {LogLevel::Warning, "", "2023-11-14 22:13:20 WARNING sync: x"},
        {LogLevel::Error, "std::runtime_error: boom\nstack", "2023-11-14 22:13:20 ERROR sync: x\nstd::runtime_error: boom\nstack"},
        {LogLevel::Critical, "", "2023-11-14 22:13:20 CRITICAL sync: x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(entry_plaintext(LogRecord{c.level, "sync: x", c.trace, 1700000000.75}), c.expected);
    }
}

TEST_F(HandlerTest, AProcessThatNeverLogsCreatesNoFile) {
    { EnvelopeHandler handler(options()); }
    // Checked after the inner block, so that the destructor has run too and is shown to leave
    // nothing behind.
    EXPECT_TRUE(dir.list().empty());
}

TEST_F(HandlerTest, WithoutAKeyEveryEntryIsAFallbackLine) {
    EnvelopeHandler handler(options());
    handler.emit(rec("sync: start"));
    handler.emit(rec("update: failed", LogLevel::Error, "std::runtime_error: boom"));
    // The handler is still open here; the entries can be read because write_line flushes after
    // each one.
    std::vector<std::string> lines = raw_lines(log_path);
    // Two lines for two entries although the second has a trace: its line break is sealed inside
    // the token and only reappears in the decoded text, which has three lines.
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.substr(0, 3), "$1$") << line;
        EXPECT_EQ(line.find("sync"), std::string::npos);
    }
    std::string text = decode_log_file(log_path, {});
    std::vector<std::string> decoded = split_lines(text);
    ASSERT_EQ(decoded.size(), 3u) << text;
    // The first 19 characters are the stamp. INFO gets one space of padding before the separating
    // space, ERROR already fills its five characters.
    EXPECT_EQ(decoded[0].substr(19), " INFO  sync: start");
    EXPECT_EQ(decoded[1].substr(19), " ERROR update: failed");
    EXPECT_EQ(decoded[2], "std::runtime_error: boom");
}

TEST_F(HandlerTest, WithACachedKeyTheFileOpensWithAnEnvelopeAndBareTokens) {
    tk::Pkey key = tk::generate_rsa(2048);
    tk::write_app_conf(conf, key.get());
    EnvelopeHandler handler(options());
    handler.emit(rec("sync: start"));
    handler.emit(rec("sync: done"));

    std::vector<std::string> lines = raw_lines(log_path);
    ASSERT_EQ(lines.size(), 3u);
    ASSERT_EQ(lines[0].substr(0, 9), "LVDIAGv2 ");
    // "LVDIAGv2 " is 9 characters. A 2048-bit key gives a 256-byte ciphertext, and base64 turns
    // 256 bytes into 86 groups of 4, which is 344 characters.
    EXPECT_EQ(lines[0].size(), 9u + 344u);
    // The server's standard RSA-OAEP decryption yields the key of the entries.
    std::string content_key = tk::oaep_decrypt(key.get(), *base64_decode(lines[0].substr(9)));
    ASSERT_EQ(content_key.size(), 32u);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].substr(0, 3), "$1$");
        // Opened directly with the key from the envelope, which ties the entries to that key; the
        // decoder's route through the private key is checked separately at the end.
        std::optional<std::string> text = open_line_token(content_key, lines[i]);
        ASSERT_TRUE(text) << lines[i];
        EXPECT_EQ(text->substr(19), i == 1 ? " INFO  sync: start" : " INFO  sync: done");
    }
    EXPECT_EQ(messages(log_path, tk::private_pem(key.get())), (Msgs{"sync: start", "sync: done"}));
}

TEST_F(HandlerTest, FirstEntryMovesAnEarlierRunsFileAwayAndDropsTheOldestBackup) {
    dir.write("lumvale-app.log", "earlier run\n");
    dir.write("lumvale-app.log.1", "one\n");
    dir.write("lumvale-app.log.2", "two\n");
    dir.write("lumvale-app.log.3", "three\n");
    EnvelopeHandler handler(options());
    handler.emit(rec("first"));
    // A second entry shows that the start-up move happens once: it joins "first" in the same file
    // and the backups stay put.
    handler.emit(rec("second"));
    EXPECT_EQ(messages(log_path), (Msgs{"first", "second"}));
    EXPECT_EQ(read_file_text(backup(1)), "earlier run\n");
    EXPECT_EQ(read_file_text(backup(2)), "one\n");
    EXPECT_EQ(read_file_text(backup(3)), "two\n");
    EXPECT_FALSE(fs::exists(backup(4)));
}

// Log lines name the user's files: owner-only whatever the umask, and files
// an older version left readable by others are narrowed.
TEST_F(HandlerTest, TheLogAndItsBackupsAreOwnerOnlyUnderUmask000) {
    // With a umask of 0 no permission bit is masked away, so the 0600 expected below cannot come
    // from the environment.
    ScopedUmask open_umask(0);
    for (const char* name : {"lumvale-app.log", "lumvale-app.log.1"}) {
        dir.write(name, "older version\n");
        ASSERT_EQ(::chmod((dir.path() / name).c_str(), 0644), 0);
    }
    EnvelopeHandler handler(options());
    handler.emit(rec("first"));
    // The first entry turns the old log into ".1" and the old ".1" into ".2". Both were set to
    // 0644 above and so must have been narrowed, while the log itself is newly created.
    for (const fs::path& p : {log_path, backup(1), backup(2)}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        // The mask removes the file type bits from st_mode and keeps the permission bits together
        // with setuid, setgid and sticky.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << p;
    }
}

// A file of length 0 is not moved away, so ".1" keeps its content and no ".2" appears.
TEST_F(HandlerTest, AnEmptyFileIsAppendedTo) {
    dir.write("lumvale-app.log", "");
    dir.write("lumvale-app.log.1", "one\n");
    EnvelopeHandler handler(options());
    handler.emit(rec("first"));
    EXPECT_EQ(messages(log_path), (Msgs{"first"}));
    EXPECT_EQ(read_file_text(backup(1)), "one\n");
    EXPECT_FALSE(fs::exists(backup(2)));
}

TEST_F(HandlerTest, RotatesBeforeTheLimitKeepingThreeBackups) {
    const std::uintmax_t max_bytes = 400;
    EnvelopeHandler handler(options(max_bytes));
    // Each plain text is 34 bytes, at least 48 characters in base64. Forty entries therefore need
    // more than 1900 bytes, while four files below 400 bytes hold less than 1600, so the oldest
    // entries must be dropped.
    for (int i = 0; i < 40; ++i) handler.emit(rec(fmt::format("entry {:02}", i)));

    EXPECT_FALSE(fs::exists(backup(4)));
    Msgs all;
    // Listed from oldest to newest, so that appending the messages gives them in the order they
    // were emitted.
    for (const fs::path& p : {backup(3), backup(2), backup(1), log_path}) {
        ASSERT_TRUE(fs::exists(p)) << p;
        EXPECT_LT(fs::file_size(p), max_bytes) << p;
        Msgs m = messages(p);
        EXPECT_FALSE(m.empty()) << p;
        all.insert(all.end(), m.begin(), m.end());
    }
    // The newest entries, in order, none lost between the files kept.
    ASSERT_LT(all.size(), 40u);
    // With 28 entries kept, for example, the first has to be "entry 12" and the last "entry 39".
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i], fmt::format("entry {:02}", 40 - all.size() + i));
}

TEST_F(HandlerTest, AnEntryThatAloneReachesTheLimitIsWrittenIntoAFreshFile) {
    const std::string big(1000, 'B');
    EnvelopeHandler handler(options(400));
    handler.emit(rec(big));  // the new file holds nothing yet: it is the fresh file
    EXPECT_EQ(messages(log_path), (Msgs{big}));
    EXPECT_FALSE(fs::exists(backup(1))) << "no empty backup pushed in";

    // The first big entry has already filled its file, so each of these three entries rotates.
    // "small" pushes it to ".1", the second big one pushes it to ".2", and "after" pushes it to
    // ".3".
    handler.emit(rec("small"));
    handler.emit(rec(big));
    handler.emit(rec("after"));
    EXPECT_EQ(messages(log_path), (Msgs{"after"}));
    EXPECT_EQ(messages(backup(1)), (Msgs{big}));
    EXPECT_EQ(messages(backup(2)), (Msgs{"small"}));
    EXPECT_EQ(messages(backup(3)), (Msgs{big}));
}

TEST_F(HandlerTest, AKeyCachedDuringTheRunTakesEffectWithTheNextFile) {
    EnvelopeHandler handler(options(600));
    handler.emit(rec("before the key"));
    tk::Pkey key = tk::generate_rsa(1024);
    tk::write_app_conf(conf, key.get());
    // The key is in place by now, but it is only looked up when a file is opened, so this entry is
    // still a fallback line.
    handler.emit(rec("same file"));
    for (const std::string& line : raw_lines(log_path)) EXPECT_EQ(line.substr(0, 3), "$1$");

    // Fill the file until it rotates; the next file is sealed to the key.
    for (int i = 0; !fs::exists(backup(1)) && i < 50; ++i) handler.emit(rec("filler"));
    ASSERT_TRUE(fs::exists(backup(1)));
    for (const std::string& line : raw_lines(backup(1))) EXPECT_EQ(line.substr(0, 3), "$1$");
    std::vector<std::string> lines = raw_lines(log_path);
    // The loop stops as soon as ".1" exists, so the new file holds its envelope and just the one
    // filler that caused the rotation.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 9), "LVDIAGv2 ");
    EXPECT_NE(lines[1].substr(0, 3), "$1$");
    EXPECT_EQ(messages(log_path, tk::private_pem(key.get())), (Msgs{"filler"}));
}

TEST_F(HandlerTest, EachFileGetsItsOwnContentKey) {
    tk::Pkey key = tk::generate_rsa(1024);
    tk::write_app_conf(conf, key.get());
    EnvelopeHandler handler(options(300));
    // The bound of 50 ends the loop even if no rotation ever happens.
    for (int i = 0; !fs::exists(backup(1)) && i < 50; ++i) handler.emit(rec("entry"));
    // Even if this entry rotates once more, ".1" and the log are still two neighbouring files,
    // each starting with an envelope of its own.
    handler.emit(rec("entry"));
    std::string old_key = tk::oaep_decrypt(key.get(), *base64_decode(raw_lines(backup(1))[0].substr(9)));
    std::string new_key = tk::oaep_decrypt(key.get(), *base64_decode(raw_lines(log_path)[0].substr(9)));
    EXPECT_NE(old_key, new_key);
}

// A modulus of 776 bits is 97 bytes, one short of the limit. OAEP needs twice the hash length plus
// 2 bytes on top of the data, so a 32-byte hash and a 32-byte content key take 66 + 32 = 98.
TEST_F(HandlerTest, AModulusShorterThan98BytesFallsBackToFallbackLines) {
    tk::write_app_conf(conf, tk::generate_rsa(776).get());
    EnvelopeHandler handler(options());
    handler.emit(rec("sync: start"));
    std::vector<std::string> lines = raw_lines(log_path);
    // A single line: no envelope was written ahead of the entry.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 3), "$1$");
    EXPECT_EQ(messages(log_path), (Msgs{"sync: start"}));
}

TEST_F(HandlerTest, BytesOutsideUtf8AreSealedAsQuestionMarks) {
    EnvelopeHandler handler(options());
    // The bytes e9 and ef start no valid sequence here, and each becomes one question mark without
    // swallowing the character after it. c3 a9 is a valid two-byte sequence and passes unchanged.
    handler.emit(rec("scan: skipped caf\xe9 and na\xefve, kept caf\xc3\xa9"));
    EXPECT_EQ(messages(log_path), (Msgs{"scan: skipped caf? and na?ve, kept caf\xc3\xa9"}));
}

TEST_F(HandlerTest, AFailedWriteIsReportedAndLaterEntriesStillLand) {
    EnvelopeHandler::Options opts = options();
    // The parent folder does not exist, so opening the file throws inside emit, which must turn
    // that into a report on standard error.
    opts.path = dir.path() / "missing" / "lumvale-app.log";
    EnvelopeHandler handler(opts);
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(handler.emit(rec("lost: folder missing")));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("logging error"), std::string::npos) << err;

    fs::create_directory(dir.path() / "missing");
    // The failed opening left no file behind in the handler, so this entry opens one. The lost
    // entry was not queued, which is why only "back" is expected.
    handler.emit(rec("back"));
    EXPECT_EQ(messages(opts.path), (Msgs{"back"}));
}

// Entries come straight from several threads (no logger lock in between):
// every line must still be one whole entry, across rotations too.
TEST_F(HandlerTest, ConcurrentEntriesStayWholeLines) {
    const int threads = 4, per_thread = 250;
    // The limit has to be small enough for 1000 entries to cross a rotation, yet large enough for
    // them to fit into four files, since the final count expects none to be dropped.
    EnvelopeHandler handler(options(30000));
    std::vector<std::thread> workers;
    // t is captured by value because the loop goes on changing it while the threads run.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&handler, t] {
            for (int i = 0; i < per_thread; ++i) handler.emit(rec(fmt::format("t{} i{:03}", t, i)));
        });
    for (auto& w : workers) w.join();

    ASSERT_TRUE(fs::exists(backup(1))) << "the test should cross a rotation";
    std::set<std::string> seen;
    for (const fs::path& p : {backup(3), backup(2), backup(1), log_path}) {
        if (!fs::exists(p)) continue;
        // messages checks that each line is a whole entry and insert returns false for a repeated
        // one; together with the final count this shows that none was torn, doubled or lost.
        for (const std::string& m : messages(p)) EXPECT_TRUE(seen.insert(m).second) << "twice: " << m;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * per_thread));
}

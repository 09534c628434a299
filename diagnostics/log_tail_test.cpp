/*
 * Writes log files of known size into a temporary folder and compares the tails read back with a
 * second, simpler statement of the tail rule that works on the whole text. Entry widths are fixed,
 * so each test can place the cut inside a line, on a line start or just short of the full body.
 * Further tests cover odd bytes, unreadable paths, a huge sparse file and the JSON list of roles.
 */
#include "diagnostics/log_tail.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/utf8.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
namespace fs = std::filesystem;

namespace {

const std::string ENVELOPE = "LVDIAGv2 " + std::string(344, 'K');

// n entry lines of exactly `width` bytes each, line feed included.
std::string entries(int n, std::size_t width, const std::string& tag = "e") {
    std::string out;
    for (int i = 0; i < n; ++i) {
        std::string line = tag + std::to_string(i) + " ";
        // One byte is kept back for the line feed. The width must exceed tag, number and space
        // together, as the subtraction is unsigned and would wrap.
        line += std::string(width - 1 - line.size(), 'x');
        out += line + "\n";
    }
    return out;
}

// The tail rule spelled out on the whole text: from `limit` bytes before the
// end, dropping through the next line feed; empty lines dropped.
std::string expected_tail(const std::string& body, std::size_t limit) {
    std::string piece = body;
    if (body.size() > limit) {
        piece = body.substr(body.size() - limit);
        auto nl = piece.find('\n');
        piece = nl == std::string::npos ? "" : piece.substr(nl + 1);
    }
    std::string out;
    std::size_t pos = 0;
    while (pos < piece.size()) {
        auto nl = piece.find('\n', pos);
        if (nl == std::string::npos) nl = piece.size();
        if (nl > pos) out += (out.empty() ? "" : "\n") + piece.substr(pos, nl - pos);
        pos = nl + 1;
    }
    return out;
}

}  // namespace

TEST(ReadLogCipher, EnvelopeKeptBeforeTheLastEntriesOfABigFile) {
    TestDir dir;
    std::string body = entries(5000, 100);  // 500,000 bytes of entries
    fs::path file = dir.write("lumvale-app.log", ENVELOPE + "\n" + body);
    std::string tail = _read_log_cipher(file);
    ASSERT_EQ(tail.substr(0, ENVELOPE.size() + 1), ENVELOPE + "\n");
    std::string rest = tail.substr(ENVELOPE.size() + 1);
    // The cut falls at 500,000 - 200,000 = 300,000 bytes, the first byte of entry 3000.
    EXPECT_EQ(rest, expected_tail(body, 200000));
    // The cut lands exactly on a line start, so that whole line is dropped
    // too: the tail holds the last 1,999 entries, not 2,000.
    EXPECT_EQ(rest.substr(0, 6), "e3001 ");
    EXPECT_EQ(rest.substr(rest.size() - 5), "xxxxx");
}

TEST(ReadLogCipher, TheFirstCompleteLineAfterTheCut) {
    TestDir dir;
    std::string body = entries(3000, 97);
    fs::path file = dir.write("lumvale-sync.log", ENVELOPE + "\n" + body);
    // The body is 3000 * 97 = 291,000 bytes. Limit 290999 is one byte short, so the first entry is
    // lost; 291000 and 400000 keep them all. Limit 1000 covers ten whole entries (970 bytes) and
    // 30 bytes of a cut one.
    for (std::size_t limit : {1000u, 60000u, 200000u, 290999u, 291000u, 400000u}) {
        EXPECT_EQ(_read_log_cipher(file, limit), ENVELOPE + "\n" + expected_tail(body, limit)) << limit;
    }
}

TEST(ReadLogCipher, OnlyTheEnvelope) {
    TestDir dir;
    // An envelope line that ends without a line feed must read the same as a finished one.
    for (const std::string& content : {ENVELOPE + "\n", ENVELOPE}) {
        fs::path file = dir.write("lumvale-app.log", content);
        EXPECT_EQ(_read_log_cipher(file), ENVELOPE + "\n");
    }
}

TEST(ReadLogCipher, FallbackFilesByTheSameRule) {
    TestDir dir;
    // The body is 4000 * 80 = 320,000 bytes. Both limits are multiples of 80, so each cut lands on
    // a line start and costs one whole entry: 2,499 and 749 remain.
    std::string body = entries(4000, 80, "$1$");
    fs::path file = dir.write("lumvale-tray.log", body);
    EXPECT_EQ(_read_log_cipher(file), expected_tail(body, 200000));
    EXPECT_EQ(_read_log_cipher(file, 60000), expected_tail(body, 60000));
    std::string small = "$1$aaa\n$1$bbb\n";
    EXPECT_EQ(_read_log_cipher(dir.write("small.log", small)), "$1$aaa\n$1$bbb");
}

TEST(ReadLogCipher, EmptyLinesDroppedCarriageReturnsKeptInvalidBytesReplaced) {
    TestDir dir;
    // The literal is split after \xff because the hex escape would otherwise take the following b
    // as one more digit.
    fs::path file = dir.write("w.log", "\n\n$1$aa\r\n\n$1$b\xff" "b\n$1$c\xc3\xa9\n\n");
    std::string tail = _read_log_cipher(file);
    EXPECT_EQ(tail, "$1$aa\r\n$1$b\xEF\xBF\xBD" "b\n$1$c\xc3\xa9");
    EXPECT_TRUE(is_valid_utf8(tail));
}

TEST(ReadLogCipher, MissingOrUnreadableGivesEmptyText) {
    TestDir dir;
    EXPECT_EQ(_read_log_cipher(dir.path() / "missing.log"), "");
    EXPECT_EQ(_read_log_cipher(dir.path()), "");
    EXPECT_EQ(_read_log_cipher(dir.write("empty.log", "")), "");
}

TEST(ReadLogCipher, ReadsTheTailOfAHugeFileBySeeking) {
    TestDir dir;
    fs::path file = dir.path() / "huge.log";
    const off_t size = off_t(8) << 30;  // 8 GiB, sparse: only a read of everything would cost
    std::string last = "$1$older\n$1$newest\n";
    {
        int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // Growing the file this way leaves a hole that reads as zeros; the two short lines then
        // bring it to exactly 8 GiB.
        ASSERT_EQ(::ftruncate(fd, size - static_cast<off_t>(last.size())), 0);
        ASSERT_EQ(::pwrite(fd, last.data(), last.size(), size - static_cast<off_t>(last.size())),
                  static_cast<ssize_t>(last.size()));
        ::close(fd);
    }
    // The last 200,000 bytes are zeros, "$1$older\n$1$newest\n": the cut
    // drops through the first line feed.
    EXPECT_EQ(_read_log_cipher(file), "$1$newest");
}

TEST(CollectDiagLogs, RolesInOrderWithoutMissingOrBlankFiles) {
    TestDir dir;
    // Sync is written before app, yet app must come first in the result: the order follows the
    // roles, not the files.
    dir.write("lumvale-sync.log", "$1$sync-entry\n");
    dir.write("lumvale-app.log", ENVELOPE + "\n$1$app\n");
    dir.write("lumvale-app.log.1", "$1$rotated backups are never sent\n");
    nlohmann::json logs = _collect_diag_logs(200000, dir.path());
    EXPECT_EQ(logs, nlohmann::json::parse(R"([{"role": "app", "cipher": ")" + ENVELOPE +
                                          R"(\n$1$app"}, {"role": "sync", "cipher": "$1$sync-entry"}])"));

    // The lone space survives the dropping of empty lines, so it takes the blank test to leave
    // this file out.
    dir.write("lumvale-tray.log", "\n\n \n");
    dir.write("lumvale-sync.log", "");
    logs = _collect_diag_logs(200000, dir.path());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0]["role"], "app");
    EXPECT_EQ(_collect_diag_logs(200000, dir.path() / "no-such-folder"), nlohmann::json::array());
}

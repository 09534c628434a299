/*
 * Pins the wording table from both ends: how an error becomes text, and how that text becomes one
 * plain-language line. The classification tests feed in bare strings and real exception objects,
 * and expect either an entry of ROW_LINE or a line opening with "Sync problem: ". The error_text
 * tests fix the format the classifier relies on, with the status at the very start and the
 * server's reason after two blanks. The lines are spelled out here in full, so rewording one in
 * the engine fails a test before the app or the tray stops recognising it.
 */
#include "engine/error_wording.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.h"

using namespace lumvale;

namespace {

// The lines of rows 1 to 9, as the app and the tray recognise them.
const std::vector<std::string> ROW_LINE = {
    "",
    /* 1 */ "Couldn't get a complete file list from the server, so this sync was skipped — your files are left exactly as they are (nothing re-uploaded or deleted). It clears itself once the server responds fully; syncing will keep retrying.",
    /* 2 */ "Can't reach the server — the address won't resolve (DNS/connection). Check your internet; will keep retrying.",
    /* 3 */ "Can't reach the server — connection failed. Will keep retrying.",
    /* 4 */ "This computer's sign-in has expired — sign out and back in to reconnect.",
    /* 5 */ "This computer was paused by ransomware protection — an unusually large burst of file changes was detected, which can be a sign of an attack. Upload, library download, and updates from this computer are blocked. Versions already on the server are kept. Ask an administrator to review the activity and switch this computer back on in the web portal, under Team & access.",
    /* 6 */ "A folder is read-only on this computer — your changes are kept here but not uploaded. An administrator sets this under Team & access in the web portal.",
    /* 7 */ "A folder isn't available on this computer by administrator policy. Your other folders keep syncing normally.",
    /* 8 */ "Storage quota exceeded — free up space or upgrade the plan.",
    /* 9 */ "The server refused a change on this computer — you may no longer have write access to a folder, or this computer was paused. Nothing new was written.",
};

// The port matters: 34013 contains the digits 401. Every status text built on this address would
// land in row 4 if digits inside a URL counted, so the 403, 413 and 507 cases below also guard
// against that.
const std::string URL = "http://127.0.0.1:34013/api/v1/manifest";

}  // namespace

// Besides one or more texts per row, the cases show that matching ignores letter case ("Invalid
// Token"), that blanks may precede the status, and that "403 Server Error" counts the same as "403
// Client Error". In the last group each text fits two rows: a 403 with "quota" fits rows 8 and 9
// and must give 8. Reordering the table breaks these.
TEST(ClassifySyncError, EveryRowOfTheTable) {
    const struct {
        int row;
        std::string text;
    } cases[] = {
        {1, "server returned an incomplete file list — 0 files present but it reports max_rev=12"},
        {1, "Incomplete File List"},
        {2, "Failed to resolve 'sync.example.com'"},
        {2, "HTTPSConnectionPool: NameResolutionError"},
        {2, "getaddrinfo failed"},
        {2, "nodename nor servname provided, or not known"},
        {2, "Could not resolve host: sync.example.com (Name or service not known)"},
        {2, "Temporary failure in name resolution"},
        {3, "Max retries exceeded with url: /api/v1/ping"},
        {3, "Failed to connect to 127.0.0.1 port 34013: Connection refused"},
        {3, "Operation timed out after 15000 milliseconds"},
        {3, "ConnectionError: reset by peer"},
        {3, "Connection aborted."},
        {3, "NewConnectionError"},
        {4, "401 Client Error: Unauthorized for url: " + URL},
        {4, "server says: Invalid Token"},
        {5, "403 Client Error: Forbidden for url: " + URL + "  device paused by ransomware protection"},
        {6, "403 Client Error: Forbidden for url: " + URL + "  Folder Finance is read-only for this computer"},
        {6, "you have read-only access to Finance"},
        {7, "403 Client Error: Forbidden for url: " + URL + "  Folder HR is not accessible on this computer"},
        {8, "413 Client Error: Payload Too Large for url: " + URL},
        {8, "507 Server Error: Insufficient Storage for url: " + URL + "  quota exceeded"},
        {9, "403 Client Error: Forbidden for url: " + URL + "  <html>Forbidden</html>"},
        {9, "  403 Server Error: Forbidden for url: " + URL},
        // Rows are tested in order: an earlier row wins.
        {1, "incomplete file list after connection refused"},
        {2, "getaddrinfo failed; max retries exceeded"},
        {3, "401 Client Error: Unauthorized for url: " + URL + "  connection aborted"},
        {4, "401 Client Error: Unauthorized for url: " + URL + "  ransomware protection"},
        {5, "403 Client Error: Forbidden for url: " + URL + "  ransomware protection, read-only for you"},
        {8, "403 Client Error: Forbidden for url: " + URL + "  quota"},
    };
    // The row number indexes ROW_LINE directly, which is why that list starts with an empty entry
    // at 0.
    for (const auto& c : cases) {
        EXPECT_EQ(classify_sync_error(c.text), ROW_LINE[c.row]) << "row " << c.row << ": " << c.text;
    }
}

// When no row matches, the line keeps the first non-blank line of the text, trimmed and in its
// original letter case, at most 180 characters long. A text of nothing but white space counts as
// empty and gives "unknown error".
TEST(ClassifySyncError, AnythingElseIsASyncProblemWithTheFirstLine) {
    // 183 bytes, since each of the last two characters takes two. The expected result keeps 180
    // characters, which is 181 bytes; a limit counted in bytes would cut the first "é" in half and
    // leave invalid UTF-8.
    const std::string long_line = std::string(179, 'x') + "\xC3\xA9\xC3\xA9";  // 181 characters
    const struct {
        std::string text;
        std::string line;
    } cases[] = {
        {"", "Sync problem: unknown error"},
        {" \n\t ", "Sync problem: unknown error"},
        {"disk full", "Sync problem: disk full"},
        {"  first line  \nsecond line", "Sync problem: first line"},
        {"\n\n  after blank lines\r\nmore", "Sync problem: after blank lines"},
        {long_line, "Sync problem: " + std::string(179, 'x') + "\xC3\xA9"},
        {"Mixed Case Kept", "Sync problem: Mixed Case Kept"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_sync_error(c.text), c.line) << c.text;
    }
}

TEST(ClassifySyncError, NumbersAndWordsInsideWebAddressesDecideNothing) {
    const struct {
        std::string text;
    } cases[] = {
        // A server on port 34013 answering 500 is not an expired sign-in.
        {"500 Server Error: Internal Server Error for url: http://127.0.0.1:34013/api/v1/manifest"},
        {"502 Server Error: Bad Gateway for url: http://10.0.4.13:8080/api/v1/file?path=a"},
        {"500 Server Error: Internal Server Error for url: https://srv401.example.com/api/v1/ping"},
        {"500 Server Error: Internal Server Error for url: http://h:4403/api/v1/file?path=Taxes%2F401k.pdf"},
        {"404 Client Error: Not Found for url: http://h/api/v1/file?path=Plans%2Fquota-2025.xlsx"},
        {"404 Client Error: Not Found for url: http://h/api/v1/file?path=timed-out%2FNewConnectionError.txt"},
        {"500 Server Error: Internal Server Error for url: HTTP://H:4130/api/v1/logs?id=403"},
        // Numbers outside the leading status decide nothing either.
        {"upload of a.txt failed after 401 ms"},
        {"could not write 413 bytes"},
        {"Server Error 403"},
    };
    for (const auto& c : cases) {
        std::string line = classify_sync_error(c.text);
        // Searching backwards from position 0 can only match at the start, so this is a "starts
        // with" test. No entry of ROW_LINE begins this way, so the prefix alone proves that no row
        // was chosen.
        EXPECT_EQ(line.rfind("Sync problem: ", 0), 0u) << c.text << " -> " << line;
    }
}

// Builds errors from status, reason, URL and body, so the whole path is covered, including taking
// `detail` out of the JSON. The 404 case has 401 as both port and query value, yet must stay a
// plain sync problem.
TEST(ClassifySyncError, StatusErrorsAreClassifiedByTheirStatusAndDetail) {
    const struct {
        HttpStatusError error;
        std::string line;
    } cases[] = {
        {{500, "Internal Server Error", "http://127.0.0.1:34013/api/v1/manifest", "oops"},
         "Sync problem: 500 Server Error: Internal Server Error for url: "
         "http://127.0.0.1:34013/api/v1/manifest  oops"},
        {{401, "Unauthorized", "http://127.0.0.1:34013/api/v1/ping", ""}, ROW_LINE[4]},
        {{403, "Forbidden", "http://127.0.0.1:4013/api/v1/file?path=F%2Fa",
          R"({"detail": "Folder Finance is read-only for this computer"})"},
         ROW_LINE[6]},
        {{403, "Forbidden", "http://h/api/v1/file", R"({"detail": "blocked by Ransomware Protection"})"},
         ROW_LINE[5]},
        {{403, "Forbidden", "http://h/api/v1/file", "<html>no</html>"}, ROW_LINE[9]},
        {{413, "Payload Too Large", "http://h/api/v1/file", ""}, ROW_LINE[8]},
        {{404, "Not Found", "http://h:401/api/v1/file?path=401", R"({"detail": "no such file"})"},
         "Sync problem: 404 Client Error: Not Found for url: http://h:401/api/v1/file?path=401  no such file"},
    };
    for (const auto& c : cases) {
        // Both overloads must agree, because a caller may hold only the text of an error and no
        // longer the exception.
        EXPECT_EQ(classify_sync_error(c.error), c.line) << c.error.what();
        // The text form reaches the same line.
        EXPECT_EQ(classify_sync_error(error_text(c.error)), c.line) << c.error.what();
    }
    // These two carry no HTTP status; their texts hold the same words that lead to rows 1 and 3
    // when passed as plain strings.
    EXPECT_EQ(classify_sync_error(IncompleteManifest("server returned an incomplete file list")),
              ROW_LINE[1]);
    EXPECT_EQ(classify_sync_error(RequestError("connection refused")), ROW_LINE[3]);
}

// Status, reason and URL stay fixed, so only the body decides the outcome. A `detail` that is not
// text, such as 42, brings in the raw body unchanged. An empty text `detail` adds nothing: the raw
// JSON is not used in its place, and no trailing blanks remain.
TEST(ErrorText, AddsTheServersReasonToAStatusErrorsText) {
    const std::string what = "403 Client Error: Forbidden for url: http://h/api/v1/file";
    const struct {
        std::string body;
        std::string text;
    } cases[] = {
        {R"({"detail": "Folder Finance is read-only for this computer"})",
         what + "  Folder Finance is read-only for this computer"},
        {"<html>Forbidden</html>", what + "  <html>Forbidden</html>"},
        {R"({"detail": 42})", what + R"(  {"detail": 42})"},
        {R"({"error": "x"})", what + R"(  {"error": "x"})"},
        {R"(["detail"])", what + R"(  ["detail"])"},
        {R"({"detail": ""})", what},
        {"", what},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(HttpStatusError(403, "Forbidden", "http://h/api/v1/file", c.body)), c.text)
            << c.body;
    }
}

TEST(ErrorText, OtherErrorsGiveTheirOwnText) {
    EXPECT_EQ(error_text(std::runtime_error("disk full")), "disk full");
    EXPECT_EQ(error_text(IoError("open: /x: Permission denied")), "open: /x: Permission denied");
    // An empty text stays empty here; the "unknown error" wording is added only by
    // classify_sync_error.
    EXPECT_EQ(error_text(std::runtime_error("")), "");
}

// The sync protocol against the real server binary over loopback.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "engine/paths.h"
#include "server/testing/http_session.h"
#include "tests/support/devserver.h"

namespace lumvale::server {
namespace {

using testing::Answer;
using testing::q;
using testing::Session;

// GoogleTest builds a new fixture object for each test, so each has its own server; that is why
// the tests can count revisions from 1 and expect an empty manifest at the start. The server is
// declared first because members are built in order and both sessions take its port and a token
// from it. The sessions stand for two accounts on two devices: an administrator and an ordinary
// user.
class ProtocolTest : public ::testing::Test {
protected:
    DevServer server;
    Session admin{server.port(), server.admin_token()};
    Session user{server.port(), server.user_token()};

    // Admin commands take a device id as text, while the server hands out numbers of its own, so
    // the id is looked up by the user's fixed machine id. Throws when no device matches, which
    // fails the calling test at that point.
    std::string user_device_id() {
        for (auto& d : nlohmann::json::parse(server.admin({"list-devices"}))) {
            if (d["machine_id"] == DevServer::USER_MACHINE) return std::to_string(d["id"].get<long long>());
        }
        throw std::runtime_error("no user device");
    }

    // q encodes the path for the query, so a name with a space or an umlaut survives; callers
    // append further parameters with "&".
    static std::string file(const std::string& path) { return "/api/v1/file?path=" + q(path); }
};

// Looks at a new account first, with nothing stored and the grant rw on "*", then uploads five
// bytes and expects both counters to move. The administrator's ping shows that the answer follows
// the token that asks.
TEST_F(ProtocolTest, PingDescribesTheAccountTheDeviceAndTheServer) {
    Answer a = user.get("/api/v1/ping");
    ASSERT_EQ(a.status, 200) << a.body;
    auto p = a.json();
    EXPECT_EQ(p["username"], "User");
    EXPECT_EQ(p["is_admin"], false);
    EXPECT_EQ(p["permissions"], nlohmann::json({{"*", "rw"}}));
    EXPECT_EQ(p["diag_request"], "");
    EXPECT_EQ(p["server_urls"], nlohmann::json({{"canonical", ""}, {"alts", nlohmann::json::array()}}));
    EXPECT_EQ(p["diag_pubkey"]["e"], 65537);
    // 256 bytes come to 344 base64 characters with padding, while a 1536-bit modulus would give
    // 256, so the limit of 300 tells the two apart.
    EXPECT_GT(p["diag_pubkey"]["n"].get<std::string>().size(), 300u);  // 2048-bit modulus in base64
    EXPECT_TRUE(p["quota_gb"].is_number());
    EXPECT_EQ(p["used_bytes"], 0);
    EXPECT_EQ(p["file_count"], 0);
    EXPECT_EQ(admin.get("/api/v1/ping").json()["is_admin"], true);

    ASSERT_EQ(user.put(file("Docs/a.txt"), "12345").status, 200);
    p = user.get("/api/v1/ping").json();
    EXPECT_EQ(p["used_bytes"], 5);
    EXPECT_EQ(p["file_count"], 1);
}

// The tokens cover none at all, one without a dot, a wrong secret, an id that no device has, and
// one that was valid until its device was unlinked. They must all be refused alike, for reading,
// writing and reporting, with a text that mentions the token.
TEST_F(ProtocolTest, EveryApiCallButDiscoverAndLinkNeedsAValidToken) {
    std::string unlinked = server.link_device(DevServer::USER_EMAIL, DevServer::USER_PASSWORD, "soon-gone");
    ASSERT_EQ(Session(server.port(), unlinked).post("/api/v1/unlink-device", nlohmann::json::object()).status, 200);
    const std::string tokens[] = {"", "garbage", "1.wrong-secret", "999.abc", unlinked};
    // No file exists yet, so a 401 for a/b, where a valid token would get 404, shows that the
    // token is checked before the path is looked up.
    const char* gets[] = {"/api/v1/ping", "/api/v1/manifest", "/api/v1/enumerate?dir=", "/api/v1/file?path=a/b",
                          "/api/v1/latest"};
    for (const auto& token : tokens) {
        Session s(server.port(), token);
        for (const char* target : gets) {
            Answer a = s.get(target);
            EXPECT_EQ(a.status, 401) << target << " with '" << token << "'";
            EXPECT_NE(a.detail().find("token"), std::string::npos) << a.body;
        }
        EXPECT_EQ(s.put(file("a/b.txt"), "x").status, 401);
        EXPECT_EQ(s.del(file("a/b.txt")).status, 401);
        EXPECT_EQ(s.put("/api/v1/folder?path=a", "").status, 401);
        EXPECT_EQ(s.post("/api/v1/logs", {{"events", nlohmann::json::array()}}).status, 401);
        EXPECT_EQ(s.post("/api/v1/diag", nlohmann::json::object()).status, 401);
        EXPECT_EQ(s.post("/api/v1/update-status", {{"status", "done"}}).status, 401);
        EXPECT_EQ(s.post("/api/v1/unlink-device", nlohmann::json::object()).status, 401);
    }
    Session anonymous(server.port(), "");
    EXPECT_EQ(anonymous.get("/api/v1/discover").status, 200);
    EXPECT_EQ(anonymous.get("/portal").status, 200);
    // An unknown route answers 404 even without a token, not 401.
    EXPECT_EQ(anonymous.get("/api/v1/nothing-here").status, 404);
    // Nothing was stored by the refused calls.
    EXPECT_EQ(admin.get("/api/v1/manifest").json()["files"].size(), 0u);
}

// Follows one file through upload, download, manifest and folder listing. The name has an umlaut
// and a space to check the encoding in query and JSON alike, and the time ends in .125, which a
// double holds exactly, so it can be compared for equality.
TEST_F(ProtocolTest, UploadedContentComesBackWithItsManifestEntry) {
    std::string content = "hello, lumenvale\n";
    Answer up = user.put(file("Docs/ü b.txt") + "&mtime=1700000000.125", content);
    ASSERT_EQ(up.status, 200) << up.body;
    EXPECT_EQ(up.json()["sha256"], sha256_hex(content));

    Answer down = user.get(file("Docs/ü b.txt"));
    ASSERT_EQ(down.status, 200);
    EXPECT_EQ(down.body, content);

    auto m = user.get("/api/v1/manifest").json();
    ASSERT_EQ(m["files"].size(), 1u);
    auto e = m["files"][0];
    EXPECT_EQ(e["path"], "Docs/ü b.txt");
    EXPECT_EQ(e["sha256"], sha256_hex(content));
    EXPECT_EQ(e["size"], content.size());
    EXPECT_EQ(e["mtime"], 1700000000.125);
    EXPECT_EQ(e["deleted"], false);
    // The first change on a fresh server has revision 1. The folder Docs is listed although only a
    // file in it was uploaded.
    EXPECT_EQ(e["rev"], 1);
    EXPECT_EQ(m["max_rev"], 1);
    EXPECT_EQ(m["folders"], nlohmann::json({"Docs"}));
    EXPECT_EQ(m["online_only"], nlohmann::json::array());

    auto listing = user.get("/api/v1/enumerate?dir=Docs").json();
    ASSERT_EQ(listing["files"].size(), 1u);
    EXPECT_EQ(listing["files"][0]["name"], "ü b.txt");
    EXPECT_EQ(user.get(file("Docs/missing.txt")).status, 404);
}

// A 409 here does not mean that the upload was lost. The new content takes the path, the content
// that was there moves to a name beginning "plan (conflict from ", and the answer gives that name.
// The administrator stores two versions first, so v1 is an outdated base for the user.
TEST_F(ProtocolTest, AConflictingUploadKeepsBothVersions) {
    std::string v1 = "version one";
    ASSERT_EQ(admin.put(file("Team/plan.txt"), v1).status, 200);
    std::string v2 = "admin's edit";
    ASSERT_EQ(admin.put(file("Team/plan.txt"), v2, {{"If-Match", sha256_hex(v1)}}).status, 200);

    struct Case {
        const char* name;
        std::string query;
        httplib::Headers headers;
    } cases[] = {
        {"stale If-Match", "", {{"If-Match", sha256_hex(v1)}}},
        {"stale expected_sha", "&expected_sha=" + sha256_hex(v1), {}},
        {"no base onto live content", "", {}},
    };
    // Two uploads so far. Each conflict adds two revisions, so the three cases end at 4, 6 and 8.
    int rev = 2;
    for (const auto& c : cases) {
        // Read anew in each round: the previous case left its own text under the path, and that
        // text is what must now move aside.
        std::string before = user.get(file("Team/plan.txt")).body;
        std::string mine = std::string("user's edit: ") + c.name;
        Answer a = user.put(file("Team/plan.txt") + c.query, mine, c.headers);
        ASSERT_EQ(a.status, 409) << c.name << ": " << a.body;
        auto j = a.json();
        EXPECT_EQ(j["conflict"], true) << c.name;
        EXPECT_EQ(j["sha256"], sha256_hex(mine)) << c.name;
        std::string kept = j["conflict_path"];
        EXPECT_EQ(kept.rfind("Team/plan (conflict from ", 0), 0u) << kept;
        EXPECT_EQ(user.get(file("Team/plan.txt")).body, mine) << c.name;
        EXPECT_EQ(user.get(file(kept)).body, before) << c.name;
        rev += 2;  // the moved copy and the upload
        EXPECT_EQ(user.get("/api/v1/manifest").json()["max_rev"], rev) << c.name;
    }
    // A matching base is an ordinary update.
    std::string cur = user.get(file("Team/plan.txt")).body;
    // The hash is also accepted in double quotes, the form of an HTTP entity tag; above it was
    // sent bare. A value that is no hash at all is a bad request, not a conflict.
    EXPECT_EQ(user.put(file("Team/plan.txt"), "clean", {{"If-Match", "\"" + sha256_hex(cur) + "\""}}).status, 200);
    EXPECT_EQ(user.put(file("Team/x.txt"), "y", {{"If-Match", "not-a-hash"}}).status, 400);
}

// A deleted file stays in the manifest as an entry marked deleted with a new revision, so a client
// that compares revisions learns of it. Here the upload is revision 1 and the deletion revision 2.
// Reading the path gives 404 all the same.
TEST_F(ProtocolTest, DeletionLeavesATombstoneAndARisingRevision) {
    ASSERT_EQ(user.put(file("Docs/a.txt"), "a").status, 200);
    Answer gone = user.del(file("Docs/a.txt") + "&moved=1");
    ASSERT_EQ(gone.status, 200) << gone.body;
    EXPECT_EQ(gone.json()["moved"], true);
    auto m = user.get("/api/v1/manifest").json();
    ASSERT_EQ(m["files"].size(), 1u);
    EXPECT_EQ(m["files"][0]["deleted"], true);
    EXPECT_EQ(m["files"][0]["rev"], 2);
    EXPECT_EQ(m["max_rev"], 2);
    EXPECT_EQ(user.get(file("Docs/a.txt")).status, 404);

    // Deleting again is a 404 with already_gone set, and a file that never existed gets the same
    // flag, so a client can tell a repeated delete from a real failure.
    Answer again = user.del(file("Docs/a.txt"));
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.json()["already_gone"], true);
    EXPECT_EQ(user.del(file("Docs/never.txt")).json()["already_gone"], true);
}

// Range ends are inclusive, so bytes=3-6 is four bytes. The cases take the first byte, a middle
// part, an open end and a suffix of a short file, then similar reads on a file of more than three
// chunks, where a range can cross chunk borders.
TEST_F(ProtocolTest, RangeReadsGiveExactlyTheBytesAsked) {
    std::string big(3 * CHUNK + 123, '\0');
    // Neighbouring bytes differ (0, 221 and 187 for the first three), so a range shifted by one
    // byte is noticed.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
    ASSERT_EQ(user.put(file("Media/big.bin"), big).status, 200);
    ASSERT_EQ(user.put(file("Media/small.txt"), "0123456789").status, 200);
    struct Case {
        const char* path;
        const std::string* content;
        std::string range;
        std::uint64_t start, length;
    };
    // Declared before the cases, which keep pointers to it and to big.
    std::string small = "0123456789";
    // On the ten-byte file "8-" gives the last two bytes and "-3" the last three, from offset 7.
    // On the big one 1048570-1048589 spans offset 1048576, and the end 1000 + 2 * CHUNK is itself
    // included, hence a length of 2 * CHUNK + 1.
    std::vector<Case> cases = {
        {"Media/small.txt", &small, "bytes=0-0", 0, 1},
        {"Media/small.txt", &small, "bytes=3-6", 3, 4},
        {"Media/small.txt", &small, "bytes=8-", 8, 2},
        {"Media/small.txt", &small, "bytes=-3", 7, 3},
        {"Media/big.bin", &big, "bytes=0-0", 0, 1},
        {"Media/big.bin", &big, "bytes=1048570-1048589", 1048570, 20},
        {"Media/big.bin", &big, "bytes=1000-" + std::to_string(1000 + 2 * CHUNK), 1000, 2 * CHUNK + 1},
        {"Media/big.bin", &big, "bytes=" + std::to_string(big.size() - 5) + "-", big.size() - 5, 5},
    };
    for (const auto& c : cases) {
        Answer a = user.get(file(c.path), {{"Range", c.range}});
        EXPECT_EQ(a.status, 206) << c.range;
        EXPECT_EQ(a.body.size(), c.length) << c.range;
        // A plain comparison inside EXPECT_TRUE, since EXPECT_EQ would print both contents on a
        // failure, and they can be very long.
        EXPECT_TRUE(a.body == c.content->substr(c.start, c.length)) << c.range;
        // For bytes=-3 this is "bytes 7-9/10": the offsets after resolving the suffix, the last
        // one included, and the size of the whole file.
        EXPECT_EQ(a.header("Content-Range"), "bytes " + std::to_string(c.start) + "-" +
                                                 std::to_string(c.start + c.length - 1) + "/" +
                                                 std::to_string(c.content->size()))
            << c.range;
    }
    // The last offset in the file is 9, so the first two ranges start past the end. The third lies
    // within the file and is refused because it lists two ranges.
    for (const char* bad : {"bytes=10-", "bytes=20-30", "bytes=0-1,4-5"}) {
        Answer a = user.get(file("Media/small.txt"), {{"Range", bad}});
        EXPECT_EQ(a.status, 416) << bad;
    }
    Answer whole = user.get(file("Media/big.bin"));
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(whole.body == big);
}

// An upload must announce its length with Content-Length; without one it gets 411, and two that
// differ get 400. The first requests are written by hand, because an HTTP client library fills in
// the framing headers itself.
TEST_F(ProtocolTest, AnUploadMustAnnounceItsLengthOnce) {
    auto raw = [&](const std::string& framing, const std::string& body) {
        // `framing` brings its own line ends, so the "\r\n" added after it is the empty line that
        // closes the head. The helper returns the status line alone.
        std::string req = "PUT /api/v1/file?path=Docs/raw.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Authorization: Bearer " + server.user_token() + "\r\nConnection: close\r\n" +
                          framing + "\r\n" + body;
        std::string out = testing::raw_exchange(server.port(), req);
        return out.substr(0, out.find("\r\n"));
    };
    EXPECT_EQ(raw("Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"), "HTTP/1.1 411 Length Required");
    EXPECT_EQ(raw("", "hello"), "HTTP/1.1 411 Length Required");
    EXPECT_EQ(raw("Content-Length: 5\r\nContent-Length: 6\r\n", "hello!"), "HTTP/1.1 400 Bad Request");
    // None of the three refused requests may leave a file. The next one succeeds with the same
    // hand-written head, which shows that the framing alone made the difference.
    EXPECT_EQ(user.get(file("Docs/raw.txt")).status, 404);
    EXPECT_EQ(raw("Content-Length: 5\r\n", "hello"), "HTTP/1.1 200 OK");
    EXPECT_EQ(user.get(file("Docs/raw.txt")).body, "hello");

    // httplib sends a body of unknown length chunked.
    auto res = user.client().Put("/api/v1/file?path=Docs/chunked.txt",
                                 {{"Authorization", "Bearer " + server.user_token()}},
                                 [](std::size_t, httplib::DataSink& sink) {
                                     sink.write("abc", 3);
                                     sink.done();
                                     return true;
                                 },
                                 "application/octet-stream");
    // The result is false when the exchange ended without an answer, so this comes before any use
    // of `res`.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 411);
    EXPECT_NE(res->body.find("Content-Length"), std::string::npos);
}

// Each refusal meets a body of five chunks. The client must still be able to read the status, and
// on a kept connection leftover body bytes must not be taken for the next request, so a ping and a
// full upload follow on the same session.
TEST_F(ProtocolTest, ARefusedUploadStillAnswersAndKeepsTheConnection) {
    std::string big(5 * CHUNK, 'x');
    Session stranger(server.port(), "1.not-the-secret");
    Answer refused = stranger.put(file("Docs/big.bin"), big);
    EXPECT_EQ(refused.status, 401);
    // This time the token is good and the path is refused, a second way to turn down the same
    // body.
    Answer unsafe = user.put(file("../big.bin"), big);
    EXPECT_EQ(unsafe.status, 400);
    // The same client (same pooled connection) goes on working.
    EXPECT_EQ(user.get("/api/v1/ping").status, 200);
    EXPECT_EQ(user.put(file("Docs/big.bin"), big).status, 200);
}

// Uses the administrator, so that a 400 comes from the path check and not from a missing grant.
// The list has parent steps, absolute and drive paths, empty and dot segments, a colon, a
// backslash, a trailing slash and the empty path. Each is tried on files and on folders.
TEST_F(ProtocolTest, UnsafePathsAreRefusedEverywhere) {
    const char* unsafe[] = {"../x", "/etc/passwd", "a/../../x", "a//b", "a/./b", "C:/x", "a:b", "", "a/", "Docs\\x.txt"};
    for (const char* p : unsafe) {
        // Encoded with q, so the server gets the path exactly as listed and nothing on the way
        // tidies up its dots and slashes.
        std::string target = std::string("?path=") + q(p);
        EXPECT_EQ(admin.get("/api/v1/file" + target).status, 400) << p;
        EXPECT_EQ(admin.put("/api/v1/file" + target, "x").status, 400) << p;
        EXPECT_EQ(admin.del("/api/v1/file" + target).status, 400) << p;
        EXPECT_EQ(admin.put("/api/v1/folder" + target, "").status, 400) << p;
        EXPECT_EQ(admin.del("/api/v1/folder" + target).status, 400) << p;
    }
    EXPECT_EQ(admin.get("/api/v1/enumerate?dir=" + q("../")).status, 400);
    EXPECT_EQ(admin.get("/api/v1/manifest").json()["files"].size(), 0u);
}

// A Linux name may hold a backslash; it is refused, not stored as a folder path.
TEST_F(ProtocolTest, ABackslashInANameIsRefusedNotTakenForAFolder) {
    Answer put = admin.put(file("Docs\\a.txt"), "x");
    EXPECT_EQ(put.status, 400);
    // The full text is compared because the status 400 alone would not show that the backslash was
    // the reason.
    EXPECT_EQ(put.detail(), "Unsafe path refused: backslash in a name");
    EXPECT_EQ(admin.get("/api/v1/manifest").json()["files"].size(), 0u);
}

// The user starts with rw on "*" and gets three narrower grants. The nearest grant decides: Team
// stays writable while Team/Board below it is hidden. A file at the top belongs to no folder and
// is refused in spite of the "*" grant. The texts are compared word for word, as clients tell the
// cases apart by them.
TEST_F(ProtocolTest, GrantsAreEnforcedWithTheWordsTheClientClassifies) {
    for (auto [path, level] : {std::pair{"Finance", "ro"}, {"HR", "none"}, {"Team/Board", "none"}}) {
        server.admin({"grant", "--email", DevServer::USER_EMAIL, "--path", path, "--level", level});
    }
    // Each file holds its own path as content, so the case "write granted" can give
    // sha256_hex("Team/x.doc") as its base.
    for (const char* p : {"Finance/q1.xlsx", "HR/pay.pdf", "Team/Board/m.doc", "Team/x.doc", "top.txt"}) {
        ASSERT_EQ(admin.put(file(p), p).status, 200) << p;
    }
    struct Case {
        const char* what;
        std::function<Answer()> call;
        int status;
        const char* detail;  // "" when allowed
    } cases[] = {
        {"write read-only", [&] { return user.put(file("Finance/q1.xlsx"), "new", {}); }, 403,
         "Folder Finance is read-only for this computer"},
        {"delete read-only", [&] { return user.del(file("Finance/q1.xlsx")); }, 403,
         "Folder Finance is read-only for this computer"},
        {"new file read-only", [&] { return user.put(file("Finance/new.txt"), "x", {}); }, 403,
         "Folder Finance is read-only for this computer"},
        {"folder read-only", [&] { return user.put("/api/v1/folder?path=Finance/Sub", "", {}); }, 403,
         "Folder Finance is read-only for this computer"},
        {"read read-only", [&] { return user.get(file("Finance/q1.xlsx")); }, 200, ""},
        {"read hidden", [&] { return user.get(file("HR/pay.pdf")); }, 403,
         "Folder HR is not accessible on this computer"},
        {"write hidden", [&] { return user.put(file("HR/x.txt"), "x", {}); }, 403,
         "Folder HR is not accessible on this computer"},
        {"read hidden subfolder", [&] { return user.get(file("Team/Board/m.doc")); }, 403,
         "Folder Team/Board is not accessible on this computer"},
        {"read loose root file", [&] { return user.get(file("top.txt")); }, 403,
         "Files outside a folder are not accessible on this computer"},
        {"write loose root file", [&] { return user.put(file("mine.txt"), "x", {}); }, 403,
         "Files outside a folder are not accessible on this computer"},
        {"write granted", [&] { return user.put(file("Team/x.doc"), "mine", {{"If-Match", sha256_hex("Team/x.doc")}}); },
         200, ""},
        {"admin everywhere", [&] { return admin.get(file("HR/pay.pdf")); }, 200, ""},
    };
    for (const auto& c : cases) {
        Answer a = c.call();
        EXPECT_EQ(a.status, c.status) << c.what << ": " << a.body;
        // Allowed calls have an empty text in the table; for them the status alone counts.
        if (*c.detail) {
            EXPECT_EQ(a.detail(), c.detail) << c.what;
        }
    }
    Answer manifest = user.get("/api/v1/manifest");
    ASSERT_EQ(manifest.status, 200) << manifest.body;
    auto listed = manifest.json();
    std::vector<std::string> seen;
    for (auto& f : listed["files"]) seen.push_back(f["path"]);
    // The read-only file is listed, while the hidden ones and top.txt are left out. The
    // administrator sees exactly the five files uploaded above, so the refused writes added
    // nothing.
    EXPECT_EQ(seen, (std::vector<std::string>{"Finance/q1.xlsx", "Team/x.doc"}));
    EXPECT_EQ(admin.get("/api/v1/manifest").json()["files"].size(), 5u);
    EXPECT_EQ(user.get("/api/v1/ping").json()["permissions"]["HR"], "none");
}

// With a quota of 11 bytes and six in use, seven more would make 13. That upload gets 413, and its
// file does not exist afterwards.
TEST_F(ProtocolTest, QuotaRefusesWhatDoesNotFit) {
    server.admin({"set-quota", "--email", DevServer::USER_EMAIL, "--quota-gb", "0.00000001"});  // 11 bytes
    EXPECT_EQ(user.put(file("Docs/a.txt"), "123456").status, 200);
    Answer over = user.put(file("Docs/b.txt"), "1234567");
    EXPECT_EQ(over.status, 413);
    EXPECT_NE(over.detail().find("quota"), std::string::npos) << over.body;
    EXPECT_EQ(user.get(file("Docs/b.txt")).status, 404);
    // Replacing one's own file only needs the difference.
    EXPECT_EQ(user.put(file("Docs/a.txt"), "12345678901", {{"If-Match", sha256_hex("123456")}}).status, 200);
    // So small a quota must not be rounded down to 0 in the answer.
    EXPECT_GT(user.get("/api/v1/ping").json()["quota_gb"].get<double>(), 0.0);
}

// A paused device may not read either, let alone write, delete or make folders. Ping goes on
// answering and carries the paused flag, so the client can learn of the pause and notice when it
// ends.
TEST_F(ProtocolTest, APausedDeviceIsRefusedNamingRansomwareProtection) {
    ASSERT_EQ(user.put(file("Docs/a.txt"), "a").status, 200);
    std::string device = user_device_id();
    server.admin({"pause", "--device", device});
    // The list is built before the loop starts, so all four calls are made first and their answers
    // are then checked one by one.
    for (Answer a : {user.put(file("Docs/b.txt"), "b"), user.get(file("Docs/a.txt")), user.del(file("Docs/a.txt")),
                     user.put("/api/v1/folder?path=Docs/New", "")}) {
        EXPECT_EQ(a.status, 403) << a.body;
        EXPECT_NE(a.detail().find("ransomware protection"), std::string::npos) << a.body;
    }
    auto ping = user.get("/api/v1/ping");
    EXPECT_EQ(ping.status, 200);
    EXPECT_EQ(ping.json()["device"]["paused"], true);
    EXPECT_EQ(admin.put(file("Docs/c.txt"), "c").status, 200);  // other devices go on
    server.admin({"resume", "--device", device});
    EXPECT_EQ(user.put(file("Docs/b.txt"), "b").status, 200);
}

// A request waits on the server for the device's next ping, and that ping takes it away, so the
// one after finds nothing. The administrator's ping comes first and must neither see the request
// nor use it up. A later request is delivered anew.
TEST_F(ProtocolTest, AnOperatorRequestIsDeliveredOnce) {
    std::string device = user_device_id();
    server.admin({"request-diag", "--device", device, "--request", "screen"});
    EXPECT_EQ(admin.get("/api/v1/ping").json()["diag_request"], "");  // another device
    EXPECT_EQ(user.get("/api/v1/ping").json()["diag_request"], "screen");
    EXPECT_EQ(user.get("/api/v1/ping").json()["diag_request"], "");
    server.admin({"request-diag", "--device", device, "--request", "net,disk"});
    EXPECT_EQ(user.get("/api/v1/ping").json()["diag_request"], "net,disk");
}

// One setting must show alike in three answers: ping, discover without a token, and linking. The
// canonical address is given with a trailing slash and expected without it, so clients get one
// fixed form.
TEST_F(ProtocolTest, ServerAddressesReachPingDiscoverAndLink) {
    server.admin({"set-urls", "--canonical", "https://files.example.test/", "--alt", "https://alt1.example.test",
                  "--alt", "http://10.0.0.5:8080"});
    nlohmann::json expected = {{"canonical", "https://files.example.test"},
                               {"alts", {"https://alt1.example.test", "http://10.0.0.5:8080"}}};
    EXPECT_EQ(user.get("/api/v1/ping").json()["server_urls"], expected);
    EXPECT_EQ(Session(server.port(), "").get("/api/v1/discover").json()["server_urls"], expected);
    Answer linked = Session(server.port(), "")
                        .post("/api/v1/link-device", {{"email", DevServer::USER_EMAIL},
                                                      {"password", DevServer::USER_PASSWORD},
                                                      {"otp", ""},
                                                      {"machine_name", "laptop"},
                                                      {"machine_id", "m-42"}});
    ASSERT_EQ(linked.status, 200) << linked.body;
    EXPECT_EQ(linked.json()["server_urls"], expected);
    // server.admin throws when a command fails, here because of the ftp scheme.
    EXPECT_THROW(server.admin({"set-urls", "--canonical", "ftp://x"}), std::runtime_error);
}

// Pins are kept by path alone: neither Archive nor Media/big.iso exists on this server. Removing
// one leaves the other in place, and a path with a parent step is refused as it is in the file
// calls.
TEST_F(ProtocolTest, OnlineOnlyPinsAppearInTheManifest) {
    server.admin({"pin", "--path", "Archive"});
    server.admin({"pin", "--path", "Media/big.iso"});
    EXPECT_EQ(user.get("/api/v1/manifest").json()["online_only"], nlohmann::json({"Archive", "Media/big.iso"}));
    server.admin({"unpin", "--path", "Archive"});
    EXPECT_EQ(user.get("/api/v1/manifest").json()["online_only"], nlohmann::json({"Media/big.iso"}));
    EXPECT_THROW(server.admin({"pin", "--path", "../x"}), std::runtime_error);
}

// The server keeps its last manifest answers in memory: every kind of change,
// including those an admin command makes from another process, must show in
// the next answer, compressed or not.
TEST_F(ProtocolTest, TheManifestFollowsEveryChangeInBothCodings) {
    // The answer must name gzip when asked for it and carry no Content-Encoding for identity. The
    // body parses as JSON either way, so the session has undone the compression by then.
    auto fetch = [&](const char* coding) {
        httplib::Headers headers = {{"Accept-Encoding", coding}};
        Answer a = user.get("/api/v1/manifest", headers);
        EXPECT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(a.header("Content-Encoding"), std::string(coding) == "gzip" ? "gzip" : "") << coding;
        return a.json();
    };
    // Deleted files stay in the list, so a suffix sets them apart in the comparison.
    auto paths = [](const nlohmann::json& m) {
        std::vector<std::string> out;
        for (auto& f : m["files"]) out.push_back(f["path"].get<std::string>() + (f["deleted"] ? " (deleted)" : ""));
        return out;
    };
    // The steps build on each other and each gives the whole expected state, so their order
    // matters. After the deletion a.txt is still listed, as deleted. The last step hides Team from
    // the user and so empties files, folders and pins together, although no file has changed.
    struct Step {
        const char* change;
        std::function<void()> make;
        std::vector<std::string> files;
        nlohmann::json folders, online_only;
    } steps[] = {
        {"upload", [&] { ASSERT_EQ(user.put(file("Team/a.txt"), "a").status, 200); }, {"Team/a.txt"},
         {"Team"}, nlohmann::json::array()},
        {"second upload", [&] { ASSERT_EQ(user.put(file("Team/b.txt"), "b").status, 200); },
         {"Team/a.txt", "Team/b.txt"}, {"Team"}, nlohmann::json::array()},
        {"deletion", [&] { ASSERT_EQ(user.del(file("Team/a.txt")).status, 200); },
         {"Team/a.txt (deleted)", "Team/b.txt"}, {"Team"}, nlohmann::json::array()},
        {"folder", [&] { ASSERT_EQ(user.put("/api/v1/folder?path=" + q("Team/New"), "").status, 200); },
         {"Team/a.txt (deleted)", "Team/b.txt"}, {"Team", "Team/New"}, nlohmann::json::array()},
        {"pin by admin command", [&] { server.admin({"pin", "--path", "Team/b.txt"}); },
         {"Team/a.txt (deleted)", "Team/b.txt"}, {"Team", "Team/New"}, {"Team/b.txt"}},
        {"grant by admin command",
         [&] { server.admin({"grant", "--email", DevServer::USER_EMAIL, "--path", "Team", "--level", "none"}); },
         {}, nlohmann::json::array(), nlohmann::json::array()},
    };
    for (auto& step : steps) {
        step.make();
        // The first request comes right after the change and must not get the old answer. The
        // second wants the same state as plain text, and the third can be served from the
        // compressed form kept since the first.
        for (const char* coding : {"gzip", "identity", "gzip"}) {
            nlohmann::json m = fetch(coding);
            EXPECT_EQ(paths(m), step.files) << step.change << ", " << coding;
            EXPECT_EQ(m["folders"], step.folders) << step.change << ", " << coding;
            EXPECT_EQ(m["online_only"], step.online_only) << step.change << ", " << coding;
        }
    }
}

// Making a folder twice is no error, and `created` tells the two answers apart. The manifest also
// lists Team and Team/Full, which were never asked for by themselves: they came with the folder
// and the file made below them.
TEST_F(ProtocolTest, FoldersAreMadeKeptAndRemoved) {
    EXPECT_EQ(user.put("/api/v1/folder?path=" + q("Team/Empty"), "").json()["created"], true);
    EXPECT_EQ(user.put("/api/v1/folder?path=" + q("Team/Empty"), "").json()["created"], false);
    ASSERT_EQ(user.put(file("Team/Full/a.txt"), "a").status, 200);
    EXPECT_EQ(user.get("/api/v1/manifest").json()["folders"], nlohmann::json({"Team", "Team/Empty", "Team/Full"}));

    // A folder that still holds a file is not removed: the answer is 409 with `kept` set.
    Answer kept = user.del("/api/v1/folder?path=" + q("Team/Full"));
    EXPECT_EQ(kept.status, 409);
    EXPECT_EQ(kept.json()["kept"], true);
    EXPECT_EQ(user.del("/api/v1/folder?path=" + q("Team/Empty")).status, 200);
    // As with files, a second removal is a 404 marked already_gone.
    Answer gone = user.del("/api/v1/folder?path=" + q("Team/Empty"));
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.json()["already_gone"], true);
    // A file cannot take the path of an existing folder. This is a 400, unlike the 409 for two
    // versions of one file.
    EXPECT_EQ(user.put(file("Team/Full"), "a file where a folder is").status, 400);
}

// Sends log events and a diagnostic report as the user's device and reads them back through admin
// commands, so the test covers what was stored and not just the answers to the calls.
TEST_F(ProtocolTest, EventsAndReportsAreKeptPerDevice) {
    // The inner braces make a list of two events. The first has a list as its detail and the
    // second has null; both must be accepted.
    nlohmann::json events = {{"events",
                              {{{"ts", 1700000000.5}, {"level", "info"}, {"message", "Synced: 1 uploaded"},
                                {"detail", {{{"action", "upload"}, {"path", "a.txt"}, {"label", "uploaded"}}}}},
                               {{"ts", 1700000001}, {"level", "error"}, {"message", "oops"}, {"detail", nullptr}}}}};
    Answer logs = user.post("/api/v1/logs", events);
    ASSERT_EQ(logs.status, 200) << logs.body;
    EXPECT_EQ(logs.json()["stored"], 2);
    nlohmann::json report = {{"system_info", "===== SYSTEM INFO ====="},
                             {"logs", {{{"role", "app"}, {"cipher", "LVDIAGv2 x\nentry"}}}},
                             {"app_version", "3.17.0"},
                             {"platform", "Linux / x86_64"},
                             {"role", "app"},
                             {"reason", "manual"},
                             {"screenshot", "iVBORw0KGgo="}};
    Answer diag = user.post("/api/v1/diag", report);
    ASSERT_EQ(diag.status, 200) << diag.body;

    std::string device = user_device_id();
    auto stored_events = nlohmann::json::parse(server.admin({"show-logs", "--device", device}));
    ASSERT_EQ(stored_events.size(), 2u);
    EXPECT_EQ(stored_events[0]["message"], "oops");  // newest first
    EXPECT_EQ(stored_events[1]["detail"][0]["label"], "uploaded");
    auto reports = nlohmann::json::parse(server.admin({"show-reports", "--device", device, "--full"}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["reason"], "manual");
    // The entry itself says only whether there is a screenshot. The report as it was sent, image
    // text included, comes back in `body`.
    EXPECT_EQ(reports[0]["screenshot"], true);
    EXPECT_EQ(reports[0]["body"], report);
    // user_device_id would have thrown above if this device were missing, so the loop does find a
    // match and the checks inside it run.
    for (auto& d : nlohmann::json::parse(server.admin({"list-devices"}))) {
        if (d["machine_id"] == DevServer::USER_MACHINE) {
            EXPECT_EQ(d["reports"], 1);
            EXPECT_EQ(d["events"], 2);
            EXPECT_EQ(d["last_report"]["reason"], "manual");
        }
    }
    // Valid JSON of the wrong shape is refused with 400: events that are not a list, and a report
    // that is not an object.
    EXPECT_EQ(user.post("/api/v1/logs", {{"events", "not a list"}}).status, 400);
    EXPECT_EQ(user.post("/api/v1/diag", nlohmann::json::array()).status, 400);
    // Session::post takes a JSON value and cannot send broken text, so this goes through the plain
    // client with the token added by hand.
    auto res = user.client().Post("/api/v1/diag", {{"Authorization", "Bearer " + server.user_token()}}, "{not json",
                                  "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
}

// Follows a release from publishing to download. Before the first one, latest is an empty object.
// A signed release carries hash, signature and download path; an unsigned one published later
// takes its place under the same platform, with `signed` false and no signature field.
TEST_F(ProtocolTest, ReleasesAreSignedAndDownloadable) {
    EXPECT_EQ(user.get("/api/v1/latest").json(), nlohmann::json::object());
    // At 2 * CHUNK + 15 bytes this is longer than two chunks and ends in a partial one, which both
    // the hash and the download must include.
    std::string artefact = std::string(2 * CHUNK + 5, 'L') + "inux build";
    auto path = server.data_dir().parent_path() / "Lumenvale-3.18.0-linux.tar.gz";
    {
        // The inner scope closes the stream, so the contents are written out before the publish
        // command reads the file.
        std::ofstream out(path, std::ios::binary);
        out << artefact;
    }
    server.admin({"publish-release", "--platform", "linux", "--version", "3.18.0", "--file", path.string()});
    std::string pubkey = server.admin({"release-key"});
    // The command's output ends in a line feed, which is cut off so that the length is that of the
    // key.
    pubkey = pubkey.substr(0, pubkey.find('\n'));
    EXPECT_EQ(pubkey.size(), 44u);  // 32 bytes in base64

    auto latest = user.get("/api/v1/latest").json();
    ASSERT_TRUE(latest.contains("linux")) << latest;
    auto e = latest["linux"];
    EXPECT_EQ(e["version"], "3.18.0");
    EXPECT_EQ(e["signed"], true);
    EXPECT_EQ(e["sha256"], sha256_hex(artefact));
    EXPECT_EQ(e["path"], "/api/v1/release/linux/3.18.0/Lumenvale-3.18.0-linux.tar.gz");
    EXPECT_EQ(e["signature"].get<std::string>().size(), 88u);  // 64 bytes in base64
    Answer download = user.get(e["path"]);
    ASSERT_EQ(download.status, 200);
    EXPECT_TRUE(download.body == artefact);
    // Knowing the path is not enough; downloading a release takes a token as well.
    EXPECT_EQ(Session(server.port(), "").get(e["path"]).status, 401);

    server.admin({"publish-release", "--platform", "linux", "--version", "3.19.0", "--file", path.string(),
                  "--unsigned"});
    auto unsigned_entry = user.get("/api/v1/latest").json()["linux"];
    EXPECT_EQ(unsigned_entry["version"], "3.19.0");
    EXPECT_EQ(unsigned_entry["signed"], false);
    EXPECT_FALSE(unsigned_entry.contains("signature"));

    // The reported status is read back from list-devices below. The report without one is refused
    // and leaves the stored value alone.
    EXPECT_EQ(user.post("/api/v1/update-status", {{"status", "downloading"}}).status, 200);
    EXPECT_EQ(user.post("/api/v1/update-status", nlohmann::json::object()).status, 400);
    for (auto& d : nlohmann::json::parse(server.admin({"list-devices"}))) {
        if (d["machine_id"] == DevServer::USER_MACHINE) {
            EXPECT_EQ(d["update_status"], "downloading");
        }
    }
}

// Linking is tried without a token, since a token is what it hands out. The helper keeps the
// e-mail address and the machine name fixed and varies the password, the code and the machine id,
// by which the server recognises a device it already knows.
TEST_F(ProtocolTest, LinkingChecksPasswordsCodesAndReusesTheDeviceRecord) {
    Session anonymous(server.port(), "");
    auto link = [&](const std::string& password, const std::string& otp, const std::string& machine) {
        return anonymous.post("/api/v1/link-device", {{"email", DevServer::USER_EMAIL},
                                                      {"password", password},
                                                      {"otp", otp},
                                                      {"machine_name", "desk"},
                                                      {"machine_id", machine}});
    };
    Answer wrong = link("nope", "", "m-1");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.detail(), "Wrong email or password");
    // An unknown address gets the same words as a wrong password, so the answer does not tell
    // whether an account exists.
    EXPECT_EQ(anonymous.post("/api/v1/link-device", {{"email", "nobody@x.test"}, {"password", "x"},
                                                     {"machine_id", "m"}}).detail(),
              "Wrong email or password");
    EXPECT_EQ(anonymous.post("/api/v1/link-device", {{"email", DevServer::USER_EMAIL}}).status, 400);

    Answer first = link(DevServer::USER_PASSWORD, "", "m-1");
    ASSERT_EQ(first.status, 200) << first.body;
    // Linking the same machine id again keeps the device id but gives a new token, and the old
    // token stops working.
    Answer second = link(DevServer::USER_PASSWORD, "", "m-1");
    ASSERT_EQ(second.status, 200);
    EXPECT_EQ(first.json()["device_id"], second.json()["device_id"]);
    EXPECT_EQ(Session(server.port(), first.json()["token"]).get("/api/v1/ping").status, 401);
    Session device(server.port(), second.json()["token"]);
    EXPECT_EQ(device.get("/api/v1/ping").status, 200);

    // From here on the account needs a code beside the password. Leaving it out gets a text of its
    // own, so a client can ask for it. A wrong code is a 401, and spaces around the right one are
    // ignored.
    server.admin({"issue-code", "--email", DevServer::USER_EMAIL, "--code", "424242"});
    EXPECT_EQ(link(DevServer::USER_PASSWORD, "", "m-2").detail(), "This account needs a two-factor code");
    EXPECT_EQ(link(DevServer::USER_PASSWORD, "111111", "m-2").status, 401);
    EXPECT_EQ(link(DevServer::USER_PASSWORD, " 424242 ", "m-2").status, 200);
    EXPECT_EQ(link(DevServer::USER_PASSWORD, "424242", "m-3").status, 401);  // used up

    // The device linked as m-1 goes on working after the links for m-2, until it unlinks itself
    // with its own token.
    EXPECT_EQ(device.post("/api/v1/unlink-device", nlohmann::json::object()).status, 200);
    EXPECT_EQ(device.get("/api/v1/ping").status, 401);
}

// Guessing passwords at full speed: after five failures the server holds
// further attempts back, on the account and from the address alike.
TEST_F(ProtocolTest, RepeatedWrongPasswordsAreHeldBackWith429) {
    Session anonymous(server.port(), "");
    auto link = [&](const std::string& email, const std::string& password) {
        return anonymous.post("/api/v1/link-device",
                              {{"email", email}, {"password", password}, {"machine_id", "m-guess"}});
    };
    // These five are answered 401 as usual, since the waiting starts with the attempt after the
    // fifth failure.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(link(DevServer::USER_EMAIL, "guess-" + std::to_string(i)).status, 401) << i;
    struct Case {
        std::string email, password;
    } held_back[] = {
        {DevServer::USER_EMAIL, "guess-5"},
        {DevServer::USER_EMAIL, DevServer::USER_PASSWORD},
        {DevServer::ADMIN_EMAIL, DevServer::ADMIN_PASSWORD},  // same address
    };
    // The user's right password is held back too, so the wait is checked before the password. The
    // administrator's account has no failures and is held back by the shared address. The loop has
    // to run within the first wait of 5 s, as nothing here moves the server's clock.
    for (const auto& c : held_back) {
        Answer a = link(c.email, c.password);
        EXPECT_EQ(a.status, 429) << c.email;
        EXPECT_EQ(a.detail(), "Too many failed attempts, try again later") << c.email;
        EXPECT_FALSE(a.header("Retry-After").empty()) << c.email;
    }
}

// The command lines fail for different reasons: an unknown level, a path out of the tree, an
// address already taken, a negative quota, an absolute path, an unknown account, a grant that does
// not exist, an unknown device or platform, and a command that does not exist.
TEST_F(ProtocolTest, AdminCommandsRefuseBadInputAndChangeNothing) {
    const std::vector<std::vector<std::string>> refused = {
        {"create-user", "--email", "new@x.test", "--password", "pw", "--grant", "Docs=everything"},
        {"create-user", "--email", "new@x.test", "--password", "pw", "--grant", "../up=rw"},
        {"create-user", "--email", DevServer::USER_EMAIL, "--password", "pw"},
        {"create-user", "--email", "new@x.test", "--password", "pw", "--quota-gb", "-1"},
        {"grant", "--email", DevServer::USER_EMAIL, "--path", "/abs", "--level", "ro"},
        {"grant", "--email", "nobody@x.test", "--path", "Docs", "--level", "ro"},
        {"revoke", "--email", DevServer::USER_EMAIL, "--path", "Never"},
        {"pause", "--device", "999"},
        {"request-diag", "--device", "999", "--request", "screen"},
        {"publish-release", "--platform", "amiga", "--version", "1", "--file", "/etc/hostname"},
        {"no-such-command"},
    };
    // Compared as text before and after: a create-user that fails on its grant or quota must not
    // leave the account behind.
    std::string users_before = server.admin({"list-users"});
    for (const auto& args : refused) {
        // The last entry has a single word, hence the size check before args[2] is printed.
        EXPECT_THROW(server.admin(args), std::runtime_error) << args[0] << " " << (args.size() > 2 ? args[2] : "");
    }
    EXPECT_EQ(server.admin({"list-users"}), users_before);
    EXPECT_EQ(user.get("/api/v1/ping").json()["permissions"], nlohmann::json({{"*", "rw"}}));
}

// Links a further device to get a token whose secret is known here, then searches the server's
// files for that secret and for the user's password.
TEST_F(ProtocolTest, NoSecretIsStoredInTheClear) {
    std::string token = server.link_device(DevServer::USER_EMAIL, DevServer::USER_PASSWORD, "m-secret");
    // The secret is what follows the dot in the token, so the search is for that part and not for
    // the token as a whole.
    std::string secret = token.substr(token.find('.') + 1);
    // Goes through the regular files below the data directory whatever their names, and reads them
    // as binary, so files of a new kind are covered without a change here.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(server.data_dir())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content.find(DevServer::USER_PASSWORD), std::string::npos) << entry.path();
        EXPECT_EQ(content.find(secret), std::string::npos) << entry.path();
    }
}

}  // namespace
}  // namespace lumvale::server

/*
 * Drives Api over real HTTP against a stub server in the same process and checks both directions:
 * what each call sends, and what it makes of the answer. RecordingStub gives one settable answer
 * to the protocol's endpoints and keeps a copy of each request, so a test sets `status` and
 * `answer`, makes a call and then looks at last(). The download tests register handlers of their
 * own, to serve large bodies or break off in the middle. Rate limits are measured on a FakeClock,
 * and files live in a TestDir. A few tests need no server: decoding an answer, checking the
 * configuration and formatting times.
 */
#include "engine/api.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <functional>
#include <mutex>

#include "engine/http_test_stub.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// What the stub saw of one request.
struct Seen {
    // A header the request did not carry is stored as "", which is how the tests recognise that it
    // was not sent.
    std::string method, path, authorization, content_type, content_length, transfer_encoding, if_match,
        range, body;
    // Query values after decoding. If a name came twice, the later value would replace the earlier
    // one.
    std::map<std::string, std::string> params;
};

// A stub that answers every endpoint of the protocol with `answer` (JSON
// "{}" unless changed) and records what it was sent.
class RecordingStub {
public:
    // The handler runs on the server's threads and keeps `this`, so the stub must stay where it is
    // while the server runs. The routes are registered before start(), so no request can arrive
    // ahead of them.
    RecordingStub() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            Seen s;
            s.method = req.method;
            s.path = req.path;
            s.authorization = req.get_header_value("Authorization");
            s.content_type = req.get_header_value("Content-Type");
            s.content_length = req.get_header_value("Content-Length");
            s.transfer_encoding = req.get_header_value("Transfer-Encoding");
            s.if_match = req.get_header_value("If-Match");
            s.range = req.get_header_value("Range");
            s.body = req.body;
            for (const auto& [k, v] : req.params) s.params[k] = v;
            // The lock guards `seen_` against last() and count() on the test's thread. Tests write
            // `status` and `answer` without it, so these may change only while no request is under
            // way.
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back(s);
            res.status = status;
            res.set_content(answer, "application/json");
        };
        for (const char* pattern : {"/api/v1/.*", "/releases/.*"}) {
            stub.server.Get(pattern, handler);
            stub.server.Put(pattern, handler);
            stub.server.Post(pattern, handler);
            stub.server.Delete(pattern, handler);
        }
        stub.start();
    }
    Seen last() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy, so a test can keep one request while later ones are recorded. Before any
        // request it is an empty Seen.
        return seen_.empty() ? Seen{} : seen_.back();
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_.size();
    }
    // `suffix` is added to the configured address to try out trailing slashes. The token is the
    // one expected back as "Bearer tok-1".
    Api api(const std::string& suffix = "") const {
        return Api(json{{"server", stub.url() + suffix}, {"token", "tok-1"}});
    }

    // Used for the answers to all routes until a test changes it, as is `answer`.
    int status = 200;
    std::string answer = "{}";
    HttpTestStub stub;

private:
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

// Sets the same small limits for the listed operations, so that a stalled transfer fails soon
// instead of holding up the tests. An operation missing from the list would keep its default
// limits.
ApiTimeouts short_timeouts() {
    ApiTimeouts t;
    for (HttpTimeouts* each : {&t.manifest, &t.enumerate, &t.download, &t.download_range, &t.upload,
                               &t.delete_file, &t.folder, &t.upload_logs, &t.upload_diag, &t.latest,
                               &t.download_release, &t.report_update_status})
        *each = {5, 1};
    return t;
}

// Names of leftover download files directly inside `folder`; subfolders are not searched, so a
// test must pass the folder that holds the destination. rfind() with position 0 matches only at
// the start of the name.
std::vector<std::string> temp_files(const fs::path& folder) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(folder)) {
        std::string name = e.path().filename().string();
        if (name.rfind(".lumvale-dl-", 0) == 0) out.push_back(name);
    }
    return out;
}

double file_mtime(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // A double near 1.7e9 has steps of about 0.24 microseconds, so the last digits of the
    // nanoseconds are rounded away. Exact comparisons work when the expected value is rounded in
    // the same way or, like .25, fits exactly.
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

}  // namespace

TEST(Api, EveryOperationGoesToItsEndpointWithTheBearerToken) {
    RecordingStub rec;
    TestDir dir;
    auto src = dir.write("src.txt", "hello");
    // Trailing slashes on the configured address leave exactly one "/" before "api".
    Api api = rec.api("///");
    // The three slashes added to the address must be gone from base(), as endpoint paths bring
    // their own leading slash.
    EXPECT_EQ(api.base(), rec.stub.url());

    using Params = std::map<std::string, std::string>;
    // One row for each operation: the call, and the method, path and query the stub must see. A
    // new operation of Api needs a row here to have its endpoint and token checked.
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* method;
        const char* path;
        // Compared after decoding, which shows whether the client escaped the values. An unescaped
        // & in "ä&b.txt" would split the parameter in two, and an unescaped + in "a+b.txt" would
        // arrive as a space.
        Params params;
    } cases[] = {
        {"ping", [&] { api.ping(); }, "GET", "/api/v1/ping", {}},
        {"manifest", [&] { api.manifest(); }, "GET", "/api/v1/manifest", {}},
        {"manifest_records", [&] { api.manifest_records(); }, "GET", "/api/v1/manifest", {}},
        {"enumerate", [&] { api.enumerate("Docs/sub dir"); }, "GET", "/api/v1/enumerate", {{"dir", "Docs/sub dir"}}},
        {"enumerate top", [&] { api.enumerate(); }, "GET", "/api/v1/enumerate", {{"dir", ""}}},
        {"download", [&] { api.download("Docs/ä&b.txt", dir.path() / "dl.txt", 0); }, "GET", "/api/v1/file",
         {{"path", "Docs/ä&b.txt"}}},
        {"download_range", [&] { api.download_range("a.bin", 0, 1); }, "GET", "/api/v1/file", {{"path", "a.bin"}}},
        {"upload", [&] { api.upload("Docs/a+b.txt", src); }, "PUT", "/api/v1/file",
         {{"path", "Docs/a+b.txt"}, {"mtime", mtime_text(file_mtime(src))}}},
        {"delete", [&] { api.delete_file("a.txt"); }, "DELETE", "/api/v1/file", {{"path", "a.txt"}}},
        {"delete moved", [&] { api.delete_file("a.txt", true); }, "DELETE", "/api/v1/file",
         {{"path", "a.txt"}, {"moved", "1"}}},
        {"make_folder", [&] { api.make_folder("New/Sub"); }, "PUT", "/api/v1/folder", {{"path", "New/Sub"}}},
        {"del_folder", [&] { api.del_folder("Old"); }, "DELETE", "/api/v1/folder", {{"path", "Old"}}},
        {"upload_logs", [&] { api.upload_logs(json::array()); }, "POST", "/api/v1/logs", {}},
        {"upload_diag", [&] { api.upload_diag(json::object()); }, "POST", "/api/v1/diag", {}},
        {"latest", [&] { api.latest(); }, "GET", "/api/v1/latest", {}},
        {"download_release", [&] { api.download_release("/releases/app.zip", dir.path() / "rel.zip"); }, "GET",
         "/releases/app.zip", {}},
        {"report_update_status", [&] { api.report_update_status("ok"); }, "POST", "/api/v1/update-status", {}},
    };
    for (const auto& c : cases) {
        std::size_t before = rec.count();
        ASSERT_NO_THROW(c.call()) << c.name;
        // Exactly one more request: a silent retry or an extra probe would fail here, and last()
        // would no longer be sure to show the call under test.
        ASSERT_EQ(rec.count(), before + 1) << c.name;
        Seen s = rec.last();
        EXPECT_EQ(s.method, c.method) << c.name;
        EXPECT_EQ(s.path, c.path) << c.name;
        EXPECT_EQ(s.params, c.params) << c.name;
        EXPECT_EQ(s.authorization, "Bearer tok-1") << c.name;
    }
}

// The three bodies differ in wrapping: log events are placed in a list under "events", a
// diagnostic object is sent as given, and an update status becomes the value of "status".
TEST(Api, JsonBodiesCarryTheirKeysAndContentType) {
    RecordingStub rec;
    Api api = rec.api();
    api.upload_logs(json::array({{{"ts", 1.5}, {"message", "Grüße"}}}));
    EXPECT_EQ(rec.last().content_type, "application/json");
    // Parsing both sides keeps key order and spacing out of the comparison, while the umlaut and ß
    // still have to survive the trip.
    EXPECT_EQ(json::parse(rec.last().body), json::parse(R"({"events": [{"ts": 1.5, "message": "Grüße"}]})"));
    api.upload_diag({{"reason", "start"}});
    EXPECT_EQ(json::parse(rec.last().body), json::parse(R"({"reason": "start"})"));
    api.report_update_status("staged");
    EXPECT_EQ(json::parse(rec.last().body), json::parse(R"({"status": "staged"})"));
}

TEST(Api, DownloadRangeAsksForTheInclusiveByteRange) {
    RecordingStub rec;
    // The stub cuts the requested range out of this answer itself.
    for (int i = 0; i < 300000; ++i) rec.answer += fmt::format("{:07d}", i);
    Api api = rec.api();
    // HTTP ranges include their last byte, so the end is start + length - 1: 10 + 5 - 1 = 14. The
    // answer is 2 + 300000 * 7 = 2100002 bytes long, so even the range ending at 2097151 lies
    // inside it.
    struct Case {
        std::int64_t start, length;
        const char* header;
    } cases[] = {{0, 1, "bytes=0-0"}, {10, 5, "bytes=10-14"}, {1048576, 1048576, "bytes=1048576-2097151"}};
    for (const auto& c : cases) {
        // The answer is a run of counters, so a range that began at the wrong place would show
        // different digits and not just the right length.
        EXPECT_EQ(api.download_range("a.bin", c.start, c.length), rec.answer.substr(c.start, c.length));
        EXPECT_EQ(rec.last().range, c.header) << c.start << "+" << c.length;
    }
}

TEST(Api, UploadSendsOneContentLengthTheMtimeAndTheExpectedHashOnlyWhenGiven) {
    RecordingStub rec;
    rec.answer = R"({"sha256": "abc"})";
    TestDir dir;
    std::string content(300000, 'z');
    auto src = dir.write("big.bin", content);
    // utimensat() takes the access time first and the modification time second; only the second
    // matters to the upload.
    timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
    Api api = rec.api();

    EXPECT_EQ(api.upload("big.bin", src), json::parse(rec.answer));
    Seen s = rec.last();
    EXPECT_EQ(s.content_length, "300000");
    // The body must be framed by its length alone. A chunked upload would carry Transfer-Encoding
    // and no total the server could check against.
    EXPECT_EQ(s.transfer_encoding, "");
    EXPECT_EQ(s.body, content);
    // Compared as numbers, since the literal and the sent text both round to the nearest double
    // and the nine decimals do not all survive.
    EXPECT_EQ(std::stod(s.params["mtime"]), 1700000000.123456789);
    // Asks for the count because reading with [] would insert an empty value, and an empty
    // parameter is not the same as none.
    EXPECT_EQ(s.params.count("expected_sha"), 0u);
    EXPECT_EQ(s.if_match, "");

    std::string sha(64, 'e');
    // The two null pointers stand for the meter and the limiter, which are optional. The hash must
    // arrive twice, as the query parameter and, without quotes, as If-Match.
    api.upload("big.bin", src, nullptr, nullptr, sha);
    s = rec.last();
    EXPECT_EQ(s.params["expected_sha"], sha);
    EXPECT_EQ(s.if_match, sha);

    // An empty file still has to state its length, as "0", instead of leaving the header out.
    auto empty = dir.write("empty.txt", "");
    api.upload("empty.txt", empty);
    EXPECT_EQ(rec.last().content_length, "0");
}

TEST(Api, UploadOfAMissingSourceIsAnIoErrorAndSendsNothing) {
    RecordingStub rec;
    TestDir dir;
    Api api = rec.api();
    // RequestError is caught first, so the test also fails if the local failure is reported as, or
    // derived from, a request error. Callers can then tell a vanished file from an unreachable
    // server.
    try {
        api.upload("gone.txt", dir.path() / "gone.txt");
        FAIL() << "no error";
    } catch (const RequestError& e) {
        FAIL() << "request error for a local failure: " << e.what();
    } catch (const IoError&) {
    }
    EXPECT_EQ(rec.count(), 0u);
}

TEST(Api, UploadThrottlesAndMetersEveryBlock) {
    RecordingStub rec;
    TestDir dir;
    auto src = dir.write("a.bin", std::string(300 * 1024, 'q'));
    // The meter and the limiter share this clock, and the test reads the time spent waiting from
    // slept().
    FakeClock clock;
    RateMeter meter(1e9, clock);  // a window wide enough to hold every sample
    RateLimiter limiter(100 * 1024, clock);
    rec.api().upload("a.bin", src, &meter, &limiter);
    // The rate is the bytes in the window divided by its length, so multiplying by the window
    // gives back the total: 300 * 1024 bytes, with no block missed or counted twice.
    EXPECT_DOUBLE_EQ(meter.rate() * meter.window(), 300.0 * 1024);
    // 100 KiB pass at once; 200 KiB more at 100 KiB/s.
    EXPECT_NEAR(clock.slept(), 2.0, 1e-6);
}

// Some error statuses are answers in their own right, but only when status and body agree. An
// upload takes 409 with a JSON body, a file deletion 404 with already_gone true, and a folder
// deletion 404 with already_gone or 409 with kept. The same flag under another status, or a body
// that is not JSON, still throws.
TEST(Api, SpecialStatusesOfUploadAndDeletions) {
    RecordingStub rec;
    TestDir dir;
    auto src = dir.write("a.txt", "x");
    Api api = rec.api();
    struct Case {
        const char* name;
        std::function<json()> call;
        int status;
        const char* body;
        // For an upload conflict the expected answer may hold more than the body: `conflict` is
        // added as true when the server left it out, and kept when the server sent it, even as
        // false.
        const char* expected;  // the answer, or nullptr for an HttpStatusError
    } cases[] = {
        {"upload 409 without conflict", [&] { return api.upload("a.txt", src); }, 409,
         R"({"sha256": "s", "conflict_path": "a (conflict).txt"})",
         R"({"sha256": "s", "conflict_path": "a (conflict).txt", "conflict": true})"},
        {"upload 409 keeps the server's conflict flag", [&] { return api.upload("a.txt", src); }, 409,
         R"({"sha256": "s", "conflict": false})", R"({"sha256": "s", "conflict": false})"},
        {"upload 409 not JSON", [&] { return api.upload("a.txt", src); }, 409, "busy", nullptr},
        {"upload 412", [&] { return api.upload("a.txt", src); }, 412, R"({"detail": "x"})", nullptr},
        {"delete 404 already gone", [&] { return api.delete_file("a.txt"); }, 404, R"({"already_gone": true})",
         R"({"already_gone": true})"},
        {"delete 404 without the flag", [&] { return api.delete_file("a.txt"); }, 404, R"({"detail": "no"})",
         nullptr},
        {"delete 404 flag false", [&] { return api.delete_file("a.txt"); }, 404, R"({"already_gone": false})",
         nullptr},
        {"delete 404 not JSON", [&] { return api.delete_file("a.txt"); }, 404, "Not Found", nullptr},
        {"delete 409 already gone", [&] { return api.delete_file("a.txt"); }, 409, R"({"already_gone": true})",
         nullptr},
        {"del_folder 404 already gone", [&] { return api.del_folder("D"); }, 404, R"({"already_gone": true})",
         R"({"already_gone": true})"},
        {"del_folder 409 kept", [&] { return api.del_folder("D"); }, 409, R"({"kept": true})", R"({"kept": true})"},
        {"del_folder 409 without flags", [&] { return api.del_folder("D"); }, 409, R"({"detail": "busy"})",
         nullptr},
        {"del_folder 403 kept", [&] { return api.del_folder("D"); }, 403, R"({"kept": true})", nullptr},
        {"del_folder 404 not JSON", [&] { return api.del_folder("D"); }, 404, "<html>", nullptr},
    };
    for (const auto& c : cases) {
        // The answer has to be in place before the call, because the stub reads it while handling
        // the request.
        rec.status = c.status;
        rec.answer = c.body;
        if (c.expected) {
            json got;
            ASSERT_NO_THROW(got = c.call()) << c.name;
            EXPECT_EQ(got, json::parse(c.expected)) << c.name;
        } else {
            try {
                c.call();
                ADD_FAILURE() << c.name << ": no error";
            } catch (const HttpStatusError& e) {
                // The error keeps the status and the unchanged body, so a caller can still examine
                // an answer that was not accepted.
                EXPECT_EQ(e.status(), c.status) << c.name;
                EXPECT_EQ(e.body(), c.body) << c.name;
            }
        }
    }
}

TEST(Api, StatusErrorTextBeginsWithTheStatusAndHoldsReasonAndUrl) {
    RecordingStub rec;
    Api api = rec.api();
    struct Case {
        // The wording follows the class of the status: "Client Error" for the 4xx rows and "Server
        // Error" for 500, each followed by the reason phrase.
        int status;
        const char* prefix;
    } cases[] = {{401, "401 Client Error: Unauthorized for url: "},
                 {403, "403 Client Error: Forbidden for url: "},
                 {413, "413 Client Error: Payload Too Large for url: "},
                 {500, "500 Server Error: Internal Server Error for url: "}};
    for (const auto& c : cases) {
        rec.status = c.status;
        rec.answer = R"({"detail": "Folder Finance is read-only for this computer"})";
        try {
            api.enumerate("Docs/a b");
            ADD_FAILURE() << c.status << ": no error";
        } catch (const HttpStatusError& e) {
            // The address is shown as it was sent, with the query escaped: in "Docs/a b" the slash
            // becomes %2F and the space %20.
            EXPECT_EQ(std::string(e.what()), c.prefix + rec.stub.url() + "/api/v1/enumerate?dir=Docs%2Fa%20b");
            // detail() takes the server's own explanation out of the JSON body; it is not part of
            // what().
            EXPECT_EQ(e.detail(), "Folder Finance is read-only for this computer");
        }
    }
}

TEST(Api, SuccessAnswerThatIsNotJsonIsARequestError) {
    RecordingStub rec;
    // A network's sign-in page arrives with status 200, so the status alone does not show that the
    // sync server answered.
    rec.answer = "<html>Sign in to the hotel network</html>";
    Api api = rec.api();
    // manifest_records() is listed beside manifest() because it has its own parser,
    // parse_manifest(), and must still fail with the same error type.
    std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"ping", [&] { api.ping(); }},
        {"manifest", [&] { api.manifest(); }},
        {"manifest_records", [&] { api.manifest_records(); }},
        {"make_folder", [&] { api.make_folder("x"); }},
        {"latest", [&] { api.latest(); }},
    };
    for (const auto& [name, call] : calls) {
        try {
            call();
            ADD_FAILURE() << name << ": no error";
        } catch (const InvalidAnswer& e) {
            std::string text = e.what();
            EXPECT_NE(text.find("for url: " + rec.stub.url() + "/api/v1/"), std::string::npos) << text;
            // This compiles only if InvalidAnswer derives publicly from RequestError, which lets
            // callers handle a foreign page like any other failed request.
            const RequestError* as_request_error = &e;
            EXPECT_NE(as_request_error, nullptr);
        }
    }
}

TEST(Api, AnswerDecodingRefusesAnythingButJsonAsInvalidAnswer) {
    // 1e300 still fits a double, whose largest value is about 1.8e308, while 1e320 and -1e999 do
    // not. Such numbers have to surface as InvalidAnswer, not as an infinity or an error of
    // another type.
    struct Case {
        const char* name;
        const char* body;
        bool valid;
    } cases[] = {
        {"object", R"({"linux": {"version": "3.18.0"}})", true},
        {"huge but finite number", R"({"quota_gb": 1e300})", true},
        {"captive portal page", "<html>Sign in</html>", false},
        {"empty", "", false},
        {"number past a double", R"({"linux": {"version": 1e320}})", false},
        {"negative number past a double", "[-1e999]", false},
        {"cut short", R"({"linux": )", false},
    };
    for (const auto& c : cases) {
        // The response is built by hand, so decoding is tested without a server; the address only
        // has to turn up in the message.
        HttpResponse response;
        response.status = 200;
        response.url = "http://127.0.0.1:1/api/v1/latest";
        response.body = c.body;
        try {
            decode_answer(response);
            // Reached only when decoding did not throw, so each row is checked on exactly one of
            // the two branches.
            EXPECT_TRUE(c.valid) << c.name;
        } catch (const InvalidAnswer& e) {
            EXPECT_FALSE(c.valid) << c.name;
            EXPECT_NE(std::string(e.what()).find("for url: http://127.0.0.1:1/api/v1/latest"), std::string::npos)
                << c.name;
        }
    }
}

TEST(Api, DownloadWritesTheFileSetsItsTimesAndCountsEveryByte) {
    HttpTestStub stub;
    std::string content(700 * 1024, 'd');
    stub.server.Get("/api/v1/file", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(content, "application/octet-stream");
    });
    stub.start();
    TestDir dir;
    // The destination already exists, so the download has to replace its content as a whole.
    dir.write("Docs/old.txt", "previous version");
    Api api(json{{"server", stub.url()}, {"token", "t"}});
    FakeClock clock;
    RateMeter meter(1e9, clock);
    RateLimiter limiter(100 * 1024, clock);

    api.download("Docs/old.txt", dir.path() / "Docs/old.txt", 1600000000.25, &meter, &limiter);
    EXPECT_EQ(dir.read("Docs/old.txt"), content);
    // A quarter of a second is exact in binary, so the time set on the file reads back without
    // rounding.
    EXPECT_DOUBLE_EQ(file_mtime(dir.path() / "Docs/old.txt"), 1600000000.25);
    EXPECT_DOUBLE_EQ(meter.rate() * meter.window(), 700.0 * 1024);
    EXPECT_NEAR(clock.slept(), 6.0, 1e-6);  // 600 KiB beyond the first second's 100
    EXPECT_TRUE(temp_files(dir.path() / "Docs").empty());

    // A missing folder is created; mtime 0 leaves the time the file got.
    api.download("New/deep/n.txt", dir.path() / "New/deep/n.txt", 0);
    EXPECT_EQ(dir.read("New/deep/n.txt"), content);
    // The bound lies just above the time given to the first download and well before the present,
    // so a file stamped with 0 or with the earlier time would fail.
    EXPECT_GT(file_mtime(dir.path() / "New/deep/n.txt"), 1600000001.0);
}

TEST(Api, FailedDownloadLeavesTheDestinationAsItWasAndNoTemporaryFile) {
    HttpTestStub stub;
    // The requested path selects the failure: "missing" gives a 404, "cut" drops the connection
    // part way, and "stall" stops sending but keeps it open.
    stub.server.Get("/api/v1/file", [&](const httplib::Request& req, httplib::Response& res) {
        std::string how = req.get_param_value("path");
        if (how == "missing") {
            res.status = 404;
            res.set_content(R"({"detail": "not found"})", "application/json");
        } else if (how == "cut" || how == "stall") {
            res.set_content_provider(3 * 1024 * 1024, "application/octet-stream",
                                     [&, how](size_t offset, size_t, httplib::DataSink& sink) {
                                         // 3 MiB are announced, but after four pieces of 256 KiB
                                         // the provider gives up. Returning false ends the
                                         // transfer early, and in the stall case hold() first
                                         // keeps the client waiting past its limit.
                                         if (offset >= 1024 * 1024) {
                                             if (how == "stall") stub.hold();
                                             return false;
                                         }
                                         std::string piece(256 * 1024, 'p');
                                         sink.write(piece.data(), piece.size());
                                         return true;
                                     });
        }
    });
    stub.start();
    Api api(json{{"server", stub.url()}, {"token", "t"}}, short_timeouts());
    struct Case {
        const char* path;
        const char* marker;  // in the error text
    } cases[] = {{"missing", "404 Client Error"}, {"cut", "Connection aborted"}, {"stall", "timed out"}};
    for (const auto& c : cases) {
        // Each failure runs with and without a file at the destination, as the promise is to leave
        // things as they were: the old content in one case, no file in the other.
        for (bool existing : {true, false}) {
            TestDir dir;
            if (existing) dir.write("f.bin", "keep me");
            std::string label = std::string(c.path) + (existing ? " over an existing file" : "");
            try {
                api.download(c.path, dir.path() / "f.bin", 1.0);
                ADD_FAILURE() << label << ": no error";
            } catch (const RequestError& e) {
                EXPECT_NE(std::string(e.what()).find(c.marker), std::string::npos) << label << ": " << e.what();
            }
            // Checked for every failure, because by the time "cut" and "stall" fail, part of the
            // body has already been received.
            EXPECT_TRUE(temp_files(dir.path()).empty()) << label;
            if (existing) {
                EXPECT_EQ(dir.read("f.bin"), "keep me") << label;
            } else {
                EXPECT_FALSE(fs::exists(dir.path() / "f.bin")) << label;
            }
        }
    }
    // Lets go the handlers still waiting in hold(). Doing so before the last case would end the
    // stall before the client had timed out.
    stub.release();
}

TEST(Api, DownloadReleaseStreamsIntoTheDestination) {
    HttpTestStub stub;
    stub.server.Get("/releases/app.zip", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(2 * 1024 * 1024 + 5, 'r'), "application/zip");
    });
    stub.start();
    TestDir dir;
    // The address ends in a slash and the release path begins with one, and the registered route
    // is found only if they are joined with a single slash.
    Api api(json{{"server", stub.url() + "/"}, {"token", "t"}});
    api.download_release("/releases/app.zip", dir.path() / "stage.zip");
    // The odd 5 bytes make the size no multiple of a power-of-two block, so a lost last partial
    // block would show.
    EXPECT_EQ(fs::file_size(dir.path() / "stage.zip"), 2u * 1024 * 1024 + 5);
    // No route is registered for this name, so the server answers 404, and the error page must not
    // end up as the release file.
    EXPECT_THROW(api.download_release("/releases/none.zip", dir.path() / "none.zip"), HttpStatusError);
    EXPECT_FALSE(fs::exists(dir.path() / "none.zip"));
}

TEST(Api, ManifestRecordsComeTypedWithTheirProblemsListed) {
    RecordingStub rec;
    rec.answer = R"({"files": [
        {"path": "a.txt", "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "size": 3, "mtime": 1.5, "deleted": false, "rev": 7},
        {"path": "b.txt", "sha256": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "deleted": true},
        {"path": "c.txt", "deleted": false}],
      "folders": ["Docs"], "max_rev": 9, "online_only": ["Big"]})";
    Manifest man = rec.api().manifest_records();
    // The third entry has no hash and is left out of the records, but the call still succeeds.
    // Whether a list with gaps may be used is left to the caller, who has to look at `problems`.
    ASSERT_EQ(man.files.size(), 2u);
    EXPECT_EQ(man.files[0].record(), (FileRecord{*Sha256Digest::from_hex(std::string(64, 'a')), 3, 1.5}));
    EXPECT_EQ(man.files[0].rev, 7);
    EXPECT_TRUE(man.files[1].deleted);
    EXPECT_EQ(man.problems, (std::vector<std::string>{"files[2] (c.txt): missing sha256"}));
    EXPECT_EQ(man.folders, (std::vector<std::string>{"Docs"}));
    EXPECT_EQ(man.max_rev, 9);
    EXPECT_EQ(man.online_only, (std::vector<std::string>{"Big"}));
    // The same answer read through manifest(), which gives the generic JSON tree instead of typed
    // records.
    EXPECT_EQ(rec.api().manifest()["max_rev"], 9);
}

TEST(Api, ConfigurationNeedsServerAndAPlainToken) {
    // In turn: no server, no token, a server that is not a string, a token with a line break, and
    // a configuration that is not an object. The token goes into the Authorization header, where a
    // line break would begin a header of its own.
    struct Case {
        const char* conf;
    } cases[] = {{R"({"token": "t"})"}, {R"({"server": "http://x"})"}, {R"({"server": 5, "token": "t"})"},
                 {R"({"server": "http://x", "token": "t\r\nX-Evil: 1"})"}, {R"([])"}};
    // The constructor itself throws, so a bad configuration is reported before any request is
    // made.
    for (const auto& c : cases) EXPECT_THROW(Api(json::parse(c.conf)), std::invalid_argument) << c.conf;
    // Keys that Api does not know are no error, so the configuration may hold settings meant for
    // others.
    EXPECT_NO_THROW(Api(json::parse(R"({"server": "http://x", "token": "t", "other": 1})")));
}

TEST(Api, UploadSendsTheFileMtimeWithItsFraction) {
    RecordingStub rec;
    TestDir dir;
    struct Case {
        // The fractions .25 and .5 are exact in binary, so the text sent is predictable to the
        // last digit. A whole second still carries ".0".
        timespec mtime;
        const char* sent;
    } cases[] = {
        {{1700000000, 250000000}, "1700000000.25"},
        {{1700000000, 0}, "1700000000.0"},
        {{1712345678, 500000000}, "1712345678.5"},
    };
    for (const auto& c : cases) {
        auto src = dir.write("src.txt", "hello");
        // The times are set after the write, since writing the file again gives it the current
        // time.
        timespec times[2] = {c.mtime, c.mtime};
        ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
        rec.api().upload("a.txt", src);
        EXPECT_EQ(rec.last().params["mtime"], c.sent);
    }
}

TEST(MtimeText, ShortestDecimalWithFractionThatReadsBackTheSame) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {{1700000000.123, "1700000000.123"}, {0.1, "0.1"},  {1.5, "1.5"},
                 {1700000000.0, "1700000000.0"},     {0.0, "0.0"},  {-3.0, "-3.0"},
                 {1712345678.25, "1712345678.25"}};
    // The shortest form that still reads back the same is wanted: 0.1 gives "0.1", not the
    // seventeen digits that would spell out its binary value.
    for (const auto& c : cases) EXPECT_EQ(mtime_text(c.value), c.text) << c.text;
    // For these values only the round trip is checked: the text may have any length, but has to
    // give back the identical double, including the small 1e-7 and the endless fraction 1/3.
    for (double v : {1712345678.987654321, 1.0 / 3.0, 1e-7, 2.5e9 + 0.000001})
        EXPECT_EQ(std::stod(mtime_text(v)), v) << mtime_text(v);
}

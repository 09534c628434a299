#include "engine/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/error_wording.h"
#include "engine/http_test_stub.h"

using namespace lumvale;

namespace {

// The user's lines for the two kinds of failure to reach the server.
const std::string NAME_LOOKUP_LINE =
    "Can't reach the server — the address won't resolve (DNS/connection). Check your internet; will keep retrying.";
const std::string CONNECTION_LINE = "Can't reach the server — connection failed. Will keep retrying.";

// A loopback port nobody listens on: bound once, then closed.
int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the kernel pick a free port, which getsockname then reads back. As listen() is
    // never called, a later connect to that port is refused unless another process has taken it.
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Turns the outcome into text a test can compare. A success becomes "(no error)", which matches no
// expected wording; an exception other than RequestError passes through and fails the test.
std::string request_error_text(HttpSession& session, HttpRequest request) {
    try {
        session.perform(request);
    } catch (const RequestError& e) {
        return e.what();
    }
    return "(no error)";
}

// `data` as one gzip member.
std::string gzip(const std::string& data) {
    // Zeroed allocator fields make zlib use its default allocation functions.
    z_stream z{};
    // 15 window bits select the 32 KiB window; adding 16 asks for a gzip header and trailer
    // instead of the zlib ones.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The bound is the worst case for this stream's settings, so it is taken after the init. With
    // that much room a single deflate call with Z_FINISH completes the stream, and no output loop
    // is needed.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

TEST(HttpSession, FailuresToReachTheServerCarryTheMarkersOfTheirKind) {
    HttpTestStub stub;
    stub.server.Get("/stall-headers", [&](const httplib::Request&, httplib::Response& res) {
        // Holds the answer back for up to 20 s, well past the client's 1 s read time-out, so the
        // client gives up first.
        stub.hold();
        res.set_content("{}", "application/json");
    });
    stub.server.Get("/stall-body", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000, "application/octet-stream",
                                 [&](size_t offset, size_t, httplib::DataSink& sink) {
                                     // The offset is the number of body bytes already sent. The
                                     // first call sends 500 of the announced 1000, the second
                                     // stalls, so the client has a valid start and waits for the
                                     // rest.
                                     if (offset > 0) {
                                         stub.hold();
                                         return false;
                                     }
                                     sink.write(std::string(500, 'x').data(), 500);
                                     return true;
                                 });
    });
    stub.server.Get("/cut", [&](const httplib::Request&, httplib::Response& res) {
        // Half of the announced length arrives before the connection ends; the client must report
        // that as a failure, not as a complete short body.
        res.set_content_provider(1000, "application/octet-stream",
                                 [&](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0) return false;  // the server drops the connection
                                     sink.write(std::string(500, 'x').data(), 500);
                                     return true;
                                 });
    });
    stub.start();

    // A label longer than 63 characters: the lookup fails on this machine,
    // without asking any name server.
    const std::string unresolvable = "http://" + std::string(70, 'a') + ".invalid/api/v1/ping";
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/api/v1/ping";

    struct Case {
        const char* name;
        std::string url;
        const std::string& line;
    } cases[] = {
        {"unresolvable host", unresolvable, NAME_LOOKUP_LINE},
        {"refused port", refused, CONNECTION_LINE},
        {"stall before the answer", stub.url() + "/stall-headers", CONNECTION_LINE},
        {"stall in the body", stub.url() + "/stall-body", CONNECTION_LINE},
        {"connection cut in the body", stub.url() + "/cut", CONNECTION_LINE},
    };
    // One session serves all cases, so a failed transfer must leave it usable for the next
    // request.
    HttpSession session;
    for (const auto& c : cases) {
        HttpRequest r;
        r.url = c.url;
        // The second value is the read time-out in seconds; it ends both stalls.
        r.timeouts = {5, 1};
        std::string text = request_error_text(session, r);
        EXPECT_EQ(classify_sync_error(text), c.line) << c.name << ": " << text;
        EXPECT_NE(text.find("for url: " + c.url), std::string::npos) << c.name << ": " << text;
    }
    // Lets handlers still waiting in hold() return now. The stub's destructor would also release
    // them before it joins its thread.
    stub.release();
}

TEST(HttpSession, ReadTimeOutBoundsEachWaitNotTheWholeTransfer) {
    // A body that trickles for longer than the read time-out, but never
    // stands still that long, arrives whole.
    HttpTestStub stub;
    stub.server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(6, "application/octet-stream",
                                 [&](size_t offset, size_t, httplib::DataSink& sink) {
                                     // Six bytes with five pauses of 400 ms take about 2 s, twice
                                     // the 1 s read time-out, while each single wait stays at 0.4
                                     // s. A limit on the whole transfer would fail here.
                                     if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(400));
                                     sink.write("x", 1);
                                     return true;
                                 });
    });
    stub.start();
    HttpSession session;
    HttpRequest r;
    r.url = stub.url() + "/slow";
    r.timeouts = {5, 1};
    HttpResponse res = session.perform(r);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "xxxxxx");
}

TEST(HttpSession, ErrorAnswersAreCollectedNotStreamed) {
    HttpTestStub stub;
    stub.server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content(R"({"detail": "no such file"})", "application/json");
    });
    stub.server.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("payload", "text/plain");
    });
    stub.start();
    HttpSession session;
    for (const char* path : {"/missing", "/ok"}) {
        std::string streamed;
        HttpRequest r;
        r.url = stub.url() + path;
        // The callback may see bytes of a successful answer only. Otherwise a caller that writes
        // pieces to a file would store the 404's JSON as file content.
        r.on_body = [&](std::string_view piece) { streamed.append(piece); };
        HttpResponse res = session.perform(r);
        if (res.status == 404) {
            EXPECT_EQ(streamed, "");
            EXPECT_EQ(res.body, R"({"detail": "no such file"})");
            EXPECT_EQ(res.reason, "Not Found");
        } else {
            EXPECT_EQ(streamed, "payload");
            // A body goes to one place: once streamed, it is not also collected in the response.
            EXPECT_EQ(res.body, "");
        }
    }
}

TEST(HttpSession, CompressedAnswersAskForGzipOnlyAndArriveDecoded) {
    // Brotli at a server's top quality takes seconds on a large manifest;
    // gzip is everywhere and fast. The stub compresses what it may.
    HttpTestStub stub;
    // Differs from the empty string that get_header_value returns for an absent header, so a
    // handler that never ran can't pass for a request without the header.
    std::string asked = "(none)";
    const std::string listing(200000, 'm');
    stub.server.Get("/manifest", [&](const httplib::Request& req, httplib::Response& res) {
        asked = req.get_header_value("Accept-Encoding");
        res.set_content(listing, "application/json");
    });
    stub.start();
    HttpSession session;
    for (bool compressed : {true, false}) {
        HttpRequest r;
        r.url = stub.url() + "/manifest";
        r.accept_compressed = compressed;
        std::string streamed;
        r.on_body = [&](std::string_view piece) { streamed.append(piece); };
        session.perform(r);
        EXPECT_EQ(asked, compressed ? "gzip" : "") << compressed;
        // The callback must see the same 200000 bytes in both rounds, so decoding has to happen
        // before on_body is called.
        EXPECT_EQ(streamed, listing) << compressed;
    }
}

TEST(HttpSession, CollectedAnswersAreBoundedInTheirDecodedSize) {
    constexpr std::size_t MiB = 1 << 20;
    const std::string inflated(2 * MiB, '\0');
    const std::string bomb = gzip(inflated);
    ASSERT_LT(bomb.size(), 64 * 1024u) << "the raw answer is far below every limit below";
    HttpTestStub stub;
    stub.server.Get("/bomb", [&](const httplib::Request&, httplib::Response& res) {
        // Not a type the stub compresses itself: the body goes out as given.
        res.set_header("Content-Encoding", "gzip");
        res.set_content(bomb, "application/octet-stream");
    });
    stub.server.Get("/plain", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(inflated, "application/octet-stream");
    });
    stub.server.Get("/big-error", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 503;
        res.set_content(inflated, "application/octet-stream");
    });
    stub.start();

    // How the body is taken: collected, streamed and held to max_body (a
    // document read as it arrives), or streamed unbounded (a download).
    enum Taken { collected, streamed_bounded, streamed_unbounded };
    struct Case {
        const char* path;
        std::size_t max_body;
        Taken taken;
        const char* refused;  // the error's text up to " for url", or nullptr when the answer is taken
        std::size_t body_size;
    } cases[] = {
        {"/bomb", 1 * MiB, collected, "the server's answer is larger than 1 MiB", 0},
        {"/bomb", 3 * MiB, collected, nullptr, 2 * MiB},
        {"/plain", 1 * MiB + 1, collected, "the server's answer is larger than 1048577 bytes", 0},
        {"/plain", 2 * MiB, collected, nullptr, 2 * MiB},
        // An error answer's body only feeds its text: cut, never refused.
        {"/big-error", 1024, collected, nullptr, 1 * MiB},
        {"/bomb", 1 * MiB, streamed_bounded, "the server's answer is larger than 1 MiB", 0},
        {"/plain", 1 * MiB + 1, streamed_bounded, "the server's answer is larger than 1048577 bytes", 0},
        {"/bomb", 2 * MiB, streamed_bounded, nullptr, 2 * MiB},
        {"/bomb", 1 * MiB, streamed_unbounded, nullptr, 2 * MiB},
    };
    HttpSession session;
    for (const auto& c : cases) {
        HttpRequest r;
        r.url = stub.url() + c.path;
        r.accept_compressed = true;
        r.max_body = c.max_body;
        std::size_t streamed = 0;
        if (c.taken != collected) r.on_body = [&](std::string_view piece) { streamed += piece.size(); };
        r.bound_streamed_body = c.taken == streamed_bounded;
        const std::string what = std::string(c.path) + " " + std::to_string(c.max_body) + " " + std::to_string(c.taken);
        if (c.refused) {
            try {
                session.perform(r);
                ADD_FAILURE() << what << ": taken";
            } catch (const AnswerTooLarge& e) {
                EXPECT_EQ(std::string(e.what()), std::string(c.refused) + " for url: " + r.url) << what;
            }
            EXPECT_LE(streamed, c.max_body) << what << ": more than the bound was passed on";
        } else {
            const HttpResponse res = session.perform(r);
            EXPECT_EQ(c.taken == collected ? res.body.size() : streamed, c.body_size) << what;
        }
    }
}

TEST(HttpSession, SpeedFloorEndsADrippingAnswerAsAConnectionFailure) {
    // One byte every 200 ms never lets a 5 s read time-out pass; only the
    // floor (here over 1 s) ends it.
    HttpTestStub stub;
    // Written by the test while a handler thread reads it, hence atomic.
    std::atomic<bool> done{false};
    stub.server.Get("/drip", [&](const httplib::Request&, httplib::Response& res) {
        // At about 5 bytes per second, far under the floor of 64, the 600 bytes would take two
        // minutes.
        res.set_content_provider(600, "application/json", [&](size_t, size_t, httplib::DataSink& sink) {
            if (done) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return sink.write("x", 1);
        });
    });
    stub.start();
    HttpSession session;
    HttpRequest r;
    r.url = stub.url() + "/drip";
    r.timeouts = {5, 5, 1};
    std::string text = request_error_text(session, r);
    done = true;
    EXPECT_EQ(classify_sync_error(text), CONNECTION_LINE) << text;
    // Searching backwards from position 0 can match only at the start, so the text must begin with
    // these words.
    EXPECT_EQ(text.rfind("Read timed out: the server sent less than 64 bytes/s for 1 s", 0), 0u) << text;
}

TEST(HttpSession, ExceptionsFromBodyCallbacksReachTheCaller) {
    HttpTestStub stub;
    stub.server.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(100000, 'x'), "text/plain");
    });
    stub.start();
    HttpSession session;
    HttpRequest r;
    r.url = stub.url() + "/ok";
    // Stands for a local failure while storing the body. It must leave perform() with its type and
    // code intact, or it would be mistaken for trouble with the server.
    r.on_body = [](std::string_view) { throw IoError("disk full", 28); };
    try {
        session.perform(r);
        FAIL() << "no error";
    } catch (const RequestError& e) {
        FAIL() << "a local failure came back as a request error: " << e.what();
    } catch (const IoError& e) {
        EXPECT_EQ(e.code(), 28);
    }
}

TEST(HttpSession, ManyWorkersReuseKeptAliveConnections) {
    // Each kept-alive connection occupies a handler thread; 64 covers the 2 * 32 connects allowed
    // below.
    HttpTestStub stub(64);
    std::atomic<int> served{0};
    stub.server.Get("/f", [&](const httplib::Request& req, httplib::Response& res) {
        ++served;
        EXPECT_EQ(req.get_header_value("Authorization"), "Bearer tok");
        res.set_content("{}", "application/json");
    });
    stub.start();
    // Headers given to the constructor go out with every request; the handler checks this on each
    // one.
    HttpSession session({"Authorization: Bearer tok"});
    constexpr int WORKERS = 32, FILES_EACH = 25;
    std::vector<std::thread> workers;
    for (int w = 0; w < WORKERS; ++w) {
        // All workers call perform() on the same session without a lock of their own, so the
        // session must cope with concurrent calls.
        workers.emplace_back([&] {
            for (int i = 0; i < FILES_EACH; ++i) {
                HttpRequest r;
                r.url = stub.url() + "/f";
                session.perform(r);
            }
        });
    }
    // The counts below are final only after every worker has ended.
    for (auto& t : workers) t.join();
    EXPECT_EQ(served.load(), WORKERS * FILES_EACH);
    // Without reuse every request would connect anew (800 connects); with it
    // the workers open about one connection each.
    EXPECT_LE(session.connects(), 2 * WORKERS) << "connects for " << WORKERS * FILES_EACH << " requests";
    // Up to 32 connections may be in use at once, but no more than 16 may stay open idle
    // afterwards.
    EXPECT_LE(session.idle_connections(), 16u);
}

TEST(HttpSession, InvalidUrlIsARequestError) {
    HttpSession session;
    // The password file exists on Unix systems, so that case throws only if the session refuses
    // the scheme itself.
    for (const char* url : {"", "not a url", "ftp://127.0.0.1/x", "file:///etc/passwd"}) {
        HttpRequest r;
        r.url = url;
        EXPECT_THROW(session.perform(r), RequestError) << url;
    }
}

TEST(UrlEncoding, EverythingButUnreservedCharactersIsEscaped) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Docs/a b.txt", "Docs%2Fa%20b.txt"},
        {"a&b=c?d#e+f%", "a%26b%3Dc%3Fd%23e%2Bf%25"},
        {"Grüße.txt", "Gr%C3%BC%C3%9Fe.txt"},
        {"-._~AZaz09", "-._~AZaz09"},
        {"", ""},
    };
    // Escaping works on UTF-8 bytes, so "ü" becomes %C3%BC. A slash is escaped too, and a space
    // becomes %20 rather than a plus sign.
    for (const auto& c : cases) EXPECT_EQ(url_encode(c.in), c.out) << c.in;
    // No parameters means no question mark either, so the result can be appended to a URL
    // unconditionally.
    EXPECT_EQ(query_string({}), "");
    EXPECT_EQ(query_string({{"path", "a b"}, {"moved", "1"}}), "?path=a%20b&moved=1");
}

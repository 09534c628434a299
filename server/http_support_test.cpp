/*
 * Checks range resolution, body framing and Accept-Encoding matching with tables of header values
 * and expected results. Requests are built in memory by with_headers(), so no server or connection
 * is involved. Each table mixes accepted values with ones that must be refused, and failure
 * messages name the header or case number.
 */
#include "server/http_support.h"

#include <gtest/gtest.h>

#include "server/api_error.h"

namespace lumvale::server {
namespace {

httplib::Request with_headers(std::initializer_list<std::pair<const char*, const char*>> headers) {
    httplib::Request req;
    // emplace keeps repeated names side by side, which the cases with two Content-Length headers
    // depend on.
    for (const auto& [k, v] : headers) req.headers.emplace(k, v);
    return req;
}

// Covers closed, open and suffix ranges, ends cut to the size, and the refusals: a start at or
// past the end, a reversed range, an empty suffix, several ranges, another unit, and empty
// content.
TEST(HttpSupportTest, RangesResolveToExactlyTheBytesAsked) {
    struct Case {
        const char* header;
        std::uint64_t size;
        std::uint64_t start, length;  // length 0: refused with 416
    } cases[] = {
        {"bytes=0-0", 10, 0, 1},   {"bytes=2-5", 10, 2, 4},  {"bytes=7-", 10, 7, 3},
        {"bytes=-3", 10, 7, 3},    {"bytes=-30", 10, 0, 10}, {"bytes=5-100", 10, 5, 5},
        {"bytes=9-9", 10, 9, 1},   {"bytes=10-", 10, 0, 0},  {"bytes=10-12", 10, 0, 0},
        {"bytes=5-2", 10, 0, 0},   {"bytes=-0", 10, 0, 0},   {"bytes=0-1,3-4", 10, 0, 0},
        {"items=0-1", 10, 0, 0},   {"bytes=a-b", 10, 0, 0},  {"bytes=0-0", 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto req = with_headers({{"Range", c.header}});
        try {
            auto r = requested_range(req, c.size);
            // Stops the test here, since reading `r` below needs a value.
            ASSERT_TRUE(r) << c.header;
            // Reached only when nothing was thrown, so a case marked as refused fails here; the
            // matching check in the catch block covers the opposite mistake.
            EXPECT_NE(c.length, 0u) << c.header << " should be refused";
            EXPECT_EQ(r->start, c.start) << c.header;
            EXPECT_EQ(r->length, c.length) << c.header;
        } catch (const ApiError& e) {
            EXPECT_EQ(c.length, 0u) << c.header << " was refused";
            EXPECT_EQ(e.status(), 416);
            ASSERT_EQ(e.headers().size(), 1u);
            EXPECT_EQ(e.headers()[0].second, "bytes */" + std::to_string(c.size));
        }
    }
    // A missing header is no error: the result is empty and nothing is thrown.
    EXPECT_FALSE(requested_range(with_headers({}), 10));
}

// Equal repeated lengths are accepted and differing ones are Bad. A Bad framing must also leave
// the length at 0.
TEST(HttpSupportTest, FramingSaysHowTheBodyEnds) {
    struct Case {
        httplib::Request req;
        Framing::Kind kind;
        std::uint64_t length;
    } cases[] = {
        {with_headers({}), Framing::None, 0},
        {with_headers({{"Content-Length", "12"}}), Framing::Length, 12},
        {with_headers({{"Content-Length", "12"}, {"Content-Length", "12"}}), Framing::Length, 12},
        {with_headers({{"Content-Length", "12"}, {"Content-Length", "13"}}), Framing::Bad, 0},
        {with_headers({{"Content-Length", "-1"}}), Framing::Bad, 0},
        {with_headers({{"Content-Length", "1x"}}), Framing::Bad, 0},
        {with_headers({{"Transfer-Encoding", "chunked"}}), Framing::Chunked, 0},
        {with_headers({{"Transfer-Encoding", "gzip"}}), Framing::Bad, 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Framing f = body_framing(cases[i].req);
        EXPECT_EQ(f.kind, cases[i].kind) << "case " << i;
        EXPECT_EQ(f.length, cases[i].length) << "case " << i;
    }
}

}  // namespace
// Covers letter case, spaces around names and weights, and the smallest weight above zero, 0.001,
// which still allows the coding. "x-gzip" guards against matching part of a name.
TEST(HttpSupportTest, AcceptEncodingAllowsOnlyWhatItListsWithoutZeroWeight) {
    struct Case {
        const char* header;  // nullptr: no header at all
        bool gzip;
    } cases[] = {
        {nullptr, false},
        {"", false},
        {"gzip", true},
        {"GZIP", true},
        {"deflate, gzip", true},
        {" br ,  gzip ; q=0.5", true},
        {"gzip;q=0", false},
        {"gzip; q=0.000", false},
        {"gzip;q=0.001", true},
        {"*", true},
        {"br, deflate", false},
        {"identity", false},
        {"x-gzip", false},
    };
    for (const auto& c : cases) {
        // A null header must not reach with_headers(), which would build a string from it.
        httplib::Request req = c.header ? with_headers({{"Accept-Encoding", c.header}}) : httplib::Request();
        EXPECT_EQ(accepts_encoding(req, "gzip"), c.gzip) << (c.header ? c.header : "(no header)");
    }
}

}  // namespace lumvale::server

/*
 * Checks which addresses may stand in for a configured one, first as a plain table and then by
 * connecting to local stubs. Two stub servers give the same announcement, read through a shared
 * pointer, so a case changes what both say by assigning one variable. Each connection case starts
 * from its own directory and is judged by the configuration read back from the store and by how
 * many pings reached the second server.
 */
#include "engine/connect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "base/errors.h"
#include "engine/http_test_stub.h"
#include "engine/store.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using nlohmann::json;

namespace {

// A server whose ping answer names `server_urls`, counting the pings it gets.
class PingStub {
public:
    // Keeps the pointer, not a copy: the handler reads the JSON at each request, so the value must
    // outlive the stub and be set before a ping arrives.
    explicit PingStub(const json* server_urls) {
        stub.server.Get("/api/v1/ping", [this, server_urls](const httplib::Request&, httplib::Response& res) {
            ++pings;
            res.set_content(json{{"username", "u"}, {"server_urls", *server_urls}}.dump(), "application/json");
        });
        stub.start();
    }
    // Atomic because httplib runs handlers on its own threads while the test reads the count.
    std::atomic<int> pings{0};
    HttpTestStub stub;
};

}  // namespace

TEST(ServerAddresses, OnlyWebAddressesAndNeverFromHttpsToHttp) {
    struct Case {
        const char* configured;
        const char* address;
        bool usable;
    } cases[] = {
        {"http://a.example", "http://b.example", true},
        {"http://a.example", "https://b.example", true},
        {"https://a.example", "https://b.example", true},
        {"https://a.example", "HTTPS://b.example", true},
        {"https://a.example", "http://b.example", false},
        {"HTTPS://a.example", "http://b.example", false},
        {"http://a.example", "ftp://b.example", false},
        {"http://a.example", "file:///etc/passwd", false},
        {"http://a.example", "javascript:alert(1)", false},
        {"http://a.example", "b.example", false},
        {"http://a.example", "http://", false},
        {"http://a.example", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(may_replace(c.configured, c.address), c.usable) << c.configured << " -> " << c.address;
}

TEST(ServerAddresses, ConfigHoldsOnlyAdoptableAddressesAfterConnecting) {
    json urls;  // what both servers announce, set per case
    PingStub home(&urls), moved(&urls);
    const std::string home_url = home.stub.url(), moved_url = moved.stub.url();
    // The first stub's port under an https address: connecting is expected to fail, which leaves
    // only the stored http alternate to fall back on.
    const std::string home_as_https = "https://127.0.0.1:" + std::to_string(home.stub.port());

    struct Case {
        const char* what;
        std::string configured;
        json stored_alts;
        json announced;
        std::string server_after;
        json alts_after;
        int moved_pings;
    } cases[] = {
        {"http canonical adopted", home_url, json::array(), {{"canonical", moved_url}, {"alts", json::array()}},
         moved_url, json::array(), 1},
        {"canonical of another scheme ignored", home_url, json::array(),
         {{"canonical", "file:///etc/passwd"}, {"alts", json::array()}}, home_url, json::array(), 0},
        {"alternates of other schemes dropped", home_url, json::array(),
         {{"alts", {"https://b.example/", "ftp://c.example", "javascript:alert(1)", "http://d.example"}}}, home_url,
         json{"https://b.example", "http://d.example"}, 0},
        {"https server never fails over to a stored http alternate", home_as_https, json{moved_url},
         {{"alts", json::array()}}, home_as_https, json{moved_url}, 0},
    };
    for (const auto& c : cases) {
        TestDir dir;
        Store store(dir.path().string());
        std::filesystem::create_directories(store.dir());
        json conf = {{"server", c.configured}, {"token", "t"}, {"server_alts", c.stored_alts}};
        store.save_conf(conf);
        urls = c.announced;
        // The counter runs on across cases, so only the difference belongs to this one.
        const int moved_before = moved.pings;
        try {
            _connect(store, conf);
        } catch (const RequestError& e) {
            // Only the https case may end in an error: its configured address fails and its http
            // alternate is filtered out, so no candidate is left.
            EXPECT_EQ(c.configured, home_as_https) << c.what << ": " << e.what();
        }
        json saved = store.load_conf();
        EXPECT_EQ(saved["server"], c.server_after) << c.what;
        // In the https case nothing is saved, so the stored http alternate is still there although
        // it was never pinged.
        EXPECT_EQ(saved["server_alts"], c.alts_after) << c.what;
        EXPECT_EQ(moved.pings - moved_before, c.moved_pings) << c.what;
    }
}

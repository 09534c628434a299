/*
 * Checks the banner from its parts upwards: word quoting, then the address, then the text built
 * from both. The first two run tables of inputs with their exact results. The banner itself is
 * checked by fragments, so the lines around them can change freely.
 */
#include "server/serve_banner.h"

#include <gtest/gtest.h>

#include <string>

namespace lumvale::server {
namespace {

// Covers bare words, the empty word and a quote inside the text. A leading ~ is quoted too, so
// shell_word does not suit a path that relies on home expansion.
TEST(ShellWordTest, QuotesWhatTheShellWouldChange) {
    struct Case {
        std::string text, word;
    } cases[] = {
        {"/srv/lumvale/data-1", "/srv/lumvale/data-1"},
        {"you@example.com", "you@example.com"},
        {"http://127.0.0.1:8765", "http://127.0.0.1:8765"},
        {"", "''"},
        {"my data", "'my data'"},
        {"*", "'*'"},
        {"$HOME", "'$HOME'"},
        {"server's data", "'server'\\''s data'"},
        {"a;b", "'a;b'"},
        {"~/x", "'~/x'"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell_word(c.text), c.word) << c.text;
}

// An empty host counts as a wildcard and gets the IPv4 loopback. "::" stays in IPv6 and, like
// "::1", gets brackets that keep its colons apart from the port's.
TEST(ServerUrlTest, WildcardHostsAreReachedThroughLoopback) {
    struct Case {
        std::string host;
        bool tls;
        std::string url;
    } cases[] = {
        {"127.0.0.1", false, "http://127.0.0.1:8765"},
        {"192.168.1.20", false, "http://192.168.1.20:8765"},
        {"0.0.0.0", false, "http://127.0.0.1:8765"},
        {"", false, "http://127.0.0.1:8765"},
        {"::", false, "http://[::1]:8765"},
        {"::1", false, "http://[::1]:8765"},
        {"127.0.0.1", true, "https://127.0.0.1:8765"},
        {"::", true, "https://[::1]:8765"},
    };
    for (const auto& c : cases) EXPECT_EQ(server_url(c.host, 8765, c.tls), c.url) << c.host << " tls=" << c.tls;
}

TEST(ServeBannerTest, AddressFirstThenCommandsOnTheDataFolder) {
    // A program name without a slash is printed as given, so the result does not depend on the
    // folder the test runs in.
    std::string banner =
        serve_banner({.host = "127.0.0.1", .port = 8765, .data = "/srv/my data", .program = "lumvale-devserver"});
    // Searching backwards from position 0 can match only at the start, so this asserts a prefix.
    EXPECT_EQ(banner.rfind("Server address: http://127.0.0.1:8765\n", 0), 0u) << banner;
    EXPECT_NE(banner.find("lumvale-devserver create-user --data '/srv/my data' "), std::string::npos) << banner;
    EXPECT_NE(banner.find("init --server http://127.0.0.1:8765 --token - --root ~/Lumenvale\n"), std::string::npos)
        << banner;
    EXPECT_EQ(banner.find("other computers"), std::string::npos) << "only for a wildcard host";

    std::string wildcard = serve_banner({.host = "0.0.0.0", .port = 8765, .data = "/d", .program = "x"});
    EXPECT_NE(wildcard.find("(from other computers: http://<this computer's address>:8765)"), std::string::npos)
        << wildcard;

    // The scheme appears in three places, and TLS must change each of them.
    std::string tls = serve_banner({.host = "0.0.0.0", .port = 8443, .data = "/d", .program = "x", .tls = true});
    EXPECT_EQ(tls.rfind("Server address: https://127.0.0.1:8443\n", 0), 0u) << tls;
    EXPECT_NE(tls.find("init --server https://127.0.0.1:8443 "), std::string::npos) << tls;
    EXPECT_NE(tls.find("(from other computers: https://<this computer's address>:8443)"), std::string::npos) << tls;
}

}  // namespace
}  // namespace lumvale::server

/*
 * Feeds error texts to tls_problem_line, then checks that classify_sync_error and failure_line
 * give the same plain line for the same failure. The first test carries the text in a
 * RequestError; the second puts the server's words in the body of an HttpStatusError. Both also
 * hold errors that must not get the certificate or HTTPS wording.
 */
#include "engine/tls_problem.h"

#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "engine/error_wording.h"
#include "engine/failure_line.h"

namespace lumvale {
namespace {

// Texts as libcurl, OpenSSL and web servers give them, inside the request
// errors the server client throws.
TEST(TlsProblem, EachRefusalGetsItsLineEverywhereItIsShown) {
    // The LUMVALE_CA_BUNDLE and HTTP/0.9 rows have capitals where the markers are lowercase, so
    // they match only because the text is lowered before the search. In the last row the spaces of
    // the file name are written as %20, so "certificate has expired" is not found in it and the
    // result stays empty.
    struct Case {
        const char* error;
        const char* line;  // null: not a certificate or HTTPS problem
    } cases[] = {
        {"SSL error: SSL certificate problem: self-signed certificate for url: https://a.test/api/v1/ping",
         TLS_UNTRUSTED_LINE},
        {"SSL error: SSL certificate problem: self signed certificate in certificate chain for url: https://a.test/",
         TLS_UNTRUSTED_LINE},
        {"SSL error: SSL certificate problem: unable to get local issuer certificate for url: https://a.test/",
         TLS_UNTRUSTED_LINE},
        {"SSL error: SSL certificate problem: certificate has expired for url: https://a.test/", TLS_EXPIRED_LINE},
        {"SSL error: SSL certificate problem: certificate is not yet valid for url: https://a.test/",
         TLS_NOT_YET_VALID_LINE},
        {"SSL error: SSL: no alternative certificate subject name matches target host name '10.0.0.5' for url: "
         "https://10.0.0.5/",
         TLS_WRONG_HOST_LINE},
        {"SSL error: error:0A00010B:SSL routines::wrong version number for url: https://a.test:8765/",
         TLS_NOT_HTTPS_LINE},
        {"Unsupported protocol: Received HTTP/0.9 when not allowed for url: http://a.test:443/", TLS_HTTPS_ONLY_LINE},
        {"SSL error: the certificate bundle named by LUMVALE_CA_BUNDLE (/x.pem) cannot be read or holds no "
         "certificate for url: https://a.test/",
         TLS_BAD_BUNDLE_LINE},
        {"Connection refused by a.test port 443 (Failed to connect) for url: https://a.test/", nullptr},
        {"SSL error: OpenSSL SSL_connect: Connection reset by peer for url: https://a.test/", nullptr},
        // Words inside an address say nothing.
        {"Connection aborted: closed for url: https://a.test/api/v1/file?path=certificate%20has%20expired.txt",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const RequestError error(c.error);
        const auto line = tls_problem_line(c.error);
        // A text without a marker must reach the console unchanged, behind the "could not reach
        // server: " prefix.
        if (!c.line) {
            // The message after << is evaluated only when the expectation fails, which is when
            // line holds a value, so *line is valid there.
            EXPECT_FALSE(line.has_value()) << *line;
            EXPECT_EQ(failure_line(error), std::string("could not reach server: ") + c.error);
            continue;
        }
        // ASSERT leaves the test at once, because the next line would otherwise dereference an
        // empty optional. The remaining rows are then not run.
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(*line, c.line);
        EXPECT_EQ(classify_sync_error(error), c.line) << "the journal and the window";
        EXPECT_EQ(failure_line(error), c.line) << "the console";
    }
}

// The status and reason phrase are the same 400 Bad Request in the matching and the non-matching
// errors, so only the body can tell them apart.
TEST(TlsProblem, AnHttpsPortAnsweringPlainHttpIsRecognisedFromTheServersReason) {
    for (const char* reason : {"The plain HTTP request was sent to HTTPS port",
                               "Reason: You're speaking plain HTTP to an SSL-enabled server port."}) {
        SCOPED_TRACE(reason);
        // The words sit inside a JSON detail field, with other text around them; a marker needs to
        // be only a part of the text.
        const HttpStatusError error(400, "Bad Request", "http://a.test:8443/api/v1/ping",
                                    std::string("{\"detail\": \"") + reason + "\"}");
        EXPECT_EQ(classify_sync_error(error), TLS_HTTPS_ONLY_LINE);
        EXPECT_EQ(failure_line(error), TLS_HTTPS_ONLY_LINE);
    }
    const HttpStatusError other(400, "Bad Request", "http://a.test/api/v1/ping", "{\"detail\": \"bad path\"}");
    EXPECT_NE(classify_sync_error(other), TLS_HTTPS_ONLY_LINE);
}

}  // namespace
}  // namespace lumvale

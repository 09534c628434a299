/*
 * Checks the error texts, the class chain and the decoding of the body, catching by the base kind
 * as a caller would.
 */
#include "base/errors.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace lumvale;

TEST(HttpStatusError, TextStartsWithStatusAndHoldsReasonAndUrl) {
    HttpStatusError e(404, "Not Found", "http://127.0.0.1:34013/api/v1/file?path=a", "{\"detail\":\"gone\"}");
    std::string text = e.what();
    // The space is part of the check: the status must end after three digits.
    EXPECT_EQ(text.substr(0, 4), "404 ");
    EXPECT_NE(text.find("Not Found"), std::string::npos);
    EXPECT_NE(text.find("http://127.0.0.1:34013/api/v1/file?path=a"), std::string::npos);
    EXPECT_EQ(e.json()["detail"], "gone");
    EXPECT_EQ(e.detail(), "gone");
}

TEST(HttpStatusError, IsARequestErrorAndAnIoError) {
    try {
        // The body is not JSON, so one error shows both behaviours: detail() gives "" and json()
        // throws.
        throw HttpStatusError(500, "Internal Server Error", "http://h/", "oops");
    } catch (const IoError& e) {
        EXPECT_NE(dynamic_cast<const RequestError*>(&e), nullptr);
        auto* status = dynamic_cast<const HttpStatusError*>(&e);
        // ASSERT leaves the test here, so a null pointer is not dereferenced below.
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->detail(), "");
        EXPECT_THROW(status->json(), nlohmann::json::parse_error);
    }
}

TEST(IoErrorText, NamesOperationPathAndCause) {
    try {
        throw_io_error("open", "/x/y", ENOENT);
        // Reached only if throw_io_error returned instead of throwing.
        FAIL();
    } catch (const IoError& e) {
        EXPECT_STREQ(e.what(), "open: /x/y: No such file or directory");
        EXPECT_EQ(e.code(), ENOENT);
    }
}

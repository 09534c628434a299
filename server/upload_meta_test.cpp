/*
 * Table-driven checks of both readers: each row holds the input, the expected value and whether it
 * must be refused, and a refusal counts only as an ApiError with status 400.
 */
#include "server/upload_meta.h"

#include <gtest/gtest.h>

#include "server/api_error.h"

namespace lumvale::server {
namespace {

// Both constants spell one hash, so a row can give UPPER and expect HASH back.
const std::string HASH = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string UPPER = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";

// The "both differ" row uses 64 letters a, a well-formed hash, so it reaches the comparison
// instead of failing the digit check.
TEST(UploadMeta, BaseHash) {
    struct Case {
        const char* name;
        std::optional<std::string> if_match;
        std::optional<std::string> expected_sha;
        std::optional<std::string> base;  // when read
        bool refused;
    } cases[] = {
        {"neither", std::nullopt, std::nullopt, std::nullopt, false},
        {"bare header", HASH, std::nullopt, HASH, false},
        {"quoted upper-case header", "\"" + UPPER + "\"", std::nullopt, HASH, false},
        {"weak tag", "W/\"" + HASH + "\"", std::nullopt, HASH, false},
        {"query only", std::nullopt, UPPER, HASH, false},
        {"both agree", HASH, UPPER, HASH, false},
        {"both differ", HASH, std::string(64, 'a'), std::nullopt, true},
        {"short", "abc", std::nullopt, std::nullopt, true},
        {"empty query", std::nullopt, "", std::nullopt, true},
        {"not hex", std::string(64, 'g'), std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        try {
            // When the call throws, both expectations in the try are skipped and the catch
            // decides; a refused row that returns normally fails at EXPECT_FALSE.
            EXPECT_EQ(upload_base_of(c.if_match, c.expected_sha), c.base) << c.name;
            EXPECT_FALSE(c.refused) << c.name;
        } catch (const ApiError& e) {
            EXPECT_TRUE(c.refused) << c.name;
            EXPECT_EQ(e.status(), 400) << c.name;
        }
    }
}

// Minus one is accepted as a time before the epoch, while a single space holds no number and is
// refused, unlike the empty text.
TEST(UploadMeta, Mtime) {
    struct Case {
        const char* text;
        double mtime;  // when read
        bool refused;
    } cases[] = {
        {"", 1700000000.0, false}, {"1700000123.5", 1700000123.5, false}, {"-1", -1, false},
        {"12x", 0, true},          {"nan", 0, true},                     {"inf", 0, true},
        {"1e999", 0, true},        {" ", 0, true},
    };
    for (const auto& c : cases) {
        try {
            EXPECT_EQ(upload_mtime_of(c.text, 1700000000.0), c.mtime) << c.text;
            EXPECT_FALSE(c.refused) << c.text;
        } catch (const ApiError& e) {
            EXPECT_TRUE(c.refused) << c.text;
            EXPECT_EQ(e.status(), 400) << c.text;
        }
    }
}

}  // namespace
}  // namespace lumvale::server

/*
 * Checks the codec against fixed pairs in both directions, by round trips over all byte values,
 * and with malformed texts that must give nothing.
 */
#include "diag/base64.h"

#include <gtest/gtest.h>

using namespace lumvale;

TEST(Base64, StandardVectorsEncodeAndDecode) {
    struct Case {
        std::string bytes, text;
    } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                 {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}, {std::string("\xfb\xff\xbf", 3), "+/+/"}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
    }
}

TEST(Base64, EveryByteValueRoundTrips) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (std::size_t len : {1u, 2u, 3u, 4u, 255u, 256u}) {
        // Taking the tail means that even length 1 tests a high byte, 255, where a sign error
        // would show.
        std::string bytes = all.substr(256 - len);
        EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes) << len;
    }
}

TEST(Base64, RejectsWhatIsNotPaddedStandardBase64) {
    // Covers wrong lengths, early or repeated padding, characters of the URL-safe alphabet, and
    // whitespace.
    for (const char* bad : {"Zg=", "Zg", "Z===", "=Zg=", "Zg==Zg==", "Zm9-", "Zm9_", "Zm 9v",
                            "Zm9v\n", "Zm=v"}) {
        EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
    }
}

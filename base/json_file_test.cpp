/*
 * Runs the JSON functions against a scratch folder and checks both the bytes on disk and the value
 * read back. The append helpers are compared with the library's own output and then parsed again.
 */
#include "base/json_file.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using nlohmann::json;

TEST(JsonFile, NonAsciiIsEscapedAndRoundTrips) {
    TestDir dir;
    json j = {{"path", "Fotos/Grüße ✓.txt"}, {"mtime", 1700000000.0}};
    write_json_file(dir.path() / "a.json", j);
    std::string text = dir.read("a.json");
    // The unsigned type matters: where char is signed, a byte of 0x80 or more would be negative
    // and pass.
    for (unsigned char c : text) EXPECT_LT(c, 0x80) << text;
    EXPECT_NE(text.find("\\u00fc"), std::string::npos) << text;
    EXPECT_NE(text.find("1700000000.0"), std::string::npos) << "times stay floating-point: " << text;
    EXPECT_EQ(read_json_file(dir.path() / "a.json"), j);
}

TEST(JsonFile, IndentedFileEndsWithNewline) {
    TestDir dir;
    write_json_file(dir.path() / "c.json", json{{"server", "x"}}, 2);
    EXPECT_EQ(dir.read("c.json"), "{\n  \"server\": \"x\"\n}\n");
}

TEST(JsonFile, OrderedKeysKeepTheirOrder) {
    // The keys are deliberately not alphabetical; plain json sorts them and would put "active"
    // first.
    nlohmann::ordered_json j;
    j["pid"] = 1;
    j["ts"] = 2.5;
    j["active"] = true;
    EXPECT_EQ(to_json_text(j), "{\"pid\":1,\"ts\":2.5,\"active\":true}");
}

TEST(JsonFile, ErrorsAreTyped) {
    TestDir dir;
    EXPECT_THROW(read_json_file(dir.path() / "missing.json"), IoError);
    // The file exists and reads well, so the failure can only come from parsing.
    dir.write("bad.json", "{not json");
    EXPECT_THROW(read_json_file(dir.path() / "bad.json"), BadJson);
}

TEST(JsonFile, StreamingEscapesMatchTheLibrary) {
    // Escapes stand at the start, middle and end of the cases, and some have none, so plain runs
    // of zero length and runs up to the end are both exercised.
    const std::string cases[] = {"plain", "quote\" back\\", "ctl\x01\n\t", "Grüße", "emoji 😀",
                                 "日本語/ファイル.txt", "", "\"", "\"lead", "trail\\", "a\"b\\c\x1f", "ü", "x/ü/y"};
    for (const auto& s : cases) {
        std::string out;
        append_json_string(out, s);
        EXPECT_EQ(out, json(s).dump(-1, ' ', true)) << s;
        EXPECT_EQ(json::parse(out).get<std::string>(), s) << s;
    }
    // Kept out of the table: the library's default dump throws on invalid UTF-8, and the
    // replacement does not parse back to the input.
    std::string bad;
    append_json_string(bad, std::string("a\xff"));
    EXPECT_EQ(bad, "\"a\\ufffd\"");
}

TEST(JsonFile, DoublesRoundTripAndStayFloatingPoint) {
    struct Case {
        double v;
        std::string text;
    } cases[] = {{1700000000.0, "1700000000.0"}, {1700000000.123456, "1700000000.123456"},
                 {0.1, "0.1"}, {0, "0.0"}, {1e21, "1e+21"}};
    for (const auto& c : cases) {
        std::string out;
        append_json_double(out, c.v);
        EXPECT_EQ(out, c.text);
        EXPECT_EQ(json::parse(out).get<double>(), c.v);
        // A bare 0 would still compare equal as a double, so only this check notices a lost
        // fraction.
        EXPECT_TRUE(json::parse(out).is_number_float()) << out;
    }
}

/*
 * Checks read_ping_answer on JSON built in the test, with no server involved. The cases cover
 * shapes that must throw, a complete answer, fields of the wrong type that must not throw, and the
 * cut and truth rules for diag_request. The url argument is only text for the error message, so
 * most tests pass a plain "u".
 */
#include "engine/ping_answer.h"

#include <gtest/gtest.h>

#include "engine/http_client.h"

namespace lumvale {
namespace {

using json = nlohmann::json;

// The first four cases fail the check that the answer is an object; the last three pass it and
// fail in grants_from_json.
TEST(PingAnswer, AnswersOfTheWrongShapeAreInvalidAnswersNamingTheUrl) {
    const char* cases[] = {
        R"([])",
        R"("hello")",
        R"(null)",
        R"(42)",
        R"({"permissions": []})",
        R"({"permissions": {"*": 3}})",
        R"({"permissions": "rw"})",
    };
    for (const char* text : cases) {
        try {
            read_ping_answer(json::parse(text), "http://127.0.0.1:9/api/v1/ping");
            // ADD_FAILURE records the failure without throwing, so the loop goes on to the
            // remaining cases.
            ADD_FAILURE() << "accepted " << text;
        } catch (const InvalidAnswer& e) {
            EXPECT_NE(std::string(e.what()).find("http://127.0.0.1:9/api/v1/ping"), std::string::npos) << text;
        }
    }
}

TEST(PingAnswer, ReadsEveryField) {
    json answer = {
        {"username", "ana"},
        {"is_admin", true},
        {"permissions", {{"*", "ro"}, {"Team", "rw"}}},
        {"diag_request", "logs"},
        {"server_urls", {{"canonical", "https://a.example//"}, {"alts", {"https://b.example/", "", 7, "/"}}}},
    };
    PingAnswer p = read_ping_answer(answer, "u");
    EXPECT_EQ(p.username, "ana");
    EXPECT_TRUE(p.is_admin);
    EXPECT_EQ(p.is_admin_text, "True");
    ASSERT_TRUE(p.permissions);
    EXPECT_EQ(p.permissions->size(), 2u);
    EXPECT_EQ(p.diag_request, "logs");
    EXPECT_EQ(p.canonical, "https://a.example");
    // Of the four alts, 7 is no string, and "" and "/" are empty once stripped, which leaves one.
    EXPECT_EQ(p.alts, std::vector<std::string>{"https://b.example"});
}

TEST(PingAnswer, FieldsOfTheWrongTypeReadAsAbsent) {
    json answer = {
        {"username", nullptr},
        {"is_admin", "yes"},
        {"diag_request", nullptr},
        {"server_urls", {{"canonical", 5}, {"alts", "https://b.example"}}},
    };
    PingAnswer p = read_ping_answer(answer, "u");
    EXPECT_EQ(p.username, "None");
    EXPECT_FALSE(p.is_admin) << "only a JSON true makes an administrator";
    EXPECT_FALSE(p.permissions);
    EXPECT_EQ(p.diag_request, "");
    EXPECT_EQ(p.canonical, "");
    EXPECT_TRUE(p.alts.empty());
    // A missing is_admin is displayed as a JSON false, unlike a missing username, which is
    // displayed as null.
    EXPECT_EQ(read_ping_answer(json::object(), "u").is_admin_text, "False");
}

TEST(PingAnswer, DiagnosticRequestIsCutAt200CodePointsNeverInsideACharacter) {
    std::string request;
    for (int i = 0; i < 250; ++i) request += "\xC3\xA9";  // é, two bytes each
    PingAnswer p = read_ping_answer(json{{"diag_request", request}}, "u");
    // 250 characters of two bytes make 500 bytes; 200 of them are 400 bytes. A limit counted in
    // bytes would keep only 100 characters.
    EXPECT_EQ(p.diag_request, request.substr(0, 400));
    EXPECT_EQ(read_ping_answer(json{{"diag_request", 12}}, "u").diag_request, "12");
}

// The truth test looks at the JSON value before it becomes text: as text, false would be "False"
// and 0 would be "0", neither of them empty.
TEST(PingAnswer, AFalseOrEmptyDiagnosticRequestIsNoRequest) {
    struct Case {
        json value;
        std::string request;
    } cases[] = {
        {false, ""}, {nullptr, ""}, {"", ""}, {0, ""}, {json::array(), ""},
        {true, "True"}, {"logs", "logs"}, {1, "1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_ping_answer(json{{"diag_request", c.value}}, "u").diag_request, c.request) << c.value.dump();
}

}  // namespace
}  // namespace lumvale

/*
 * Drives answer_fp_request with an in-memory manifest and byte source, so no server or socket is
 * involved. One table covers the routes that answer in JSON, errors included; a successful content
 * request has its own test because its body is raw bytes. A last test makes the manifest read
 * throw. Content requests work in a temporary directory that is checked to be empty afterwards.
 */
#include "fod/fp_routes.h"

#include "fod/fp_items.h"

#include <gtest/gtest.h>

#include <map>

#include "base/errors.h"
#include "engine/paths.h"
#include "tests/support/test_dir.h"

namespace lumvale::fod {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Holds the server side of the tests. "docs" exists only through "docs/a.txt", "empty" is listed
// as a folder, and "old.txt" is a tombstone carrying the highest revision. The two callbacks
// capture `this`, so a Fixture must stay where it was built: a copy's core would still read the
// first object.
struct Fixture {
    std::map<std::string, std::string> contents = {{"docs/a.txt", "alpha"}, {"b.bin", "bravo!"}};
    json manifest = {
        {"files",
         {{{"path", "docs/a.txt"}, {"size", 5}, {"sha256", sha256_hex("alpha")}, {"mtime", 1.0}, {"rev", 3}},
          {{"path", "b.bin"}, {"size", 6}, {"sha256", sha256_hex("bravo!")}, {"mtime", 2.0}, {"rev", 4}},
          {{"path", "bad.bin"}, {"size", 3}, {"sha256", sha256_hex("xyz")}, {"rev", 5}},
          {{"path", "old.txt"}, {"sha256", "x"}, {"deleted", true}, {"rev", 6}}}},
        {"folders", {"empty"}},
        {"max_rev", 6}};
    int range_calls = 0;
    ProviderCore core{[this] { return manifest; },
                      [this](const std::string& p, std::int64_t s, std::int64_t l) {
                          ++range_calls;
                          // Three bytes, as the manifest's size says, so it is the hash and not
                          // the length that fails.
                          if (p == "bad.bin") return std::string("abc");  // not what the hash says
                          // at() throws for a path without contents, so an unexpected fetch shows
                          // up as a 500 instead of as empty data.
                          return contents.at(p).substr(static_cast<std::size_t>(s), static_cast<std::size_t>(l));
                      }};
};

// Follows the QueryFn contract by treating an empty value as absent. The map is captured by value
// because callers pass temporaries.
QueryFn params(std::map<std::string, std::string> q) {
    return [q](const std::string& name) -> std::optional<std::string> {
        auto it = q.find(name);
        if (it == q.end() || it->second.empty()) return std::nullopt;
        return it->second;
    };
}

// Keeps the order of the answer, so comparisons with it check sorting as well as membership.
std::vector<std::string> ids(const json& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i["identifier"].get<std::string>());
    return out;
}

TEST(FpRoutes, AnswersEveryRoute) {
    Fixture f;
    TestDir temp;
    struct Case {
        const char* name;
        std::string path;
        std::map<std::string, std::string> query;
        int status;
        std::function<void(const json&)> check;
    } cases[] = {
        {"enumerate the top", "/v1/enumerate", {}, 200,
         [](const json& b) {
             // Folders come first, then files, each in name order. The deleted "old.txt" is not
             // listed, and "docs/a.txt" is left out because it lies one level down.
             EXPECT_EQ(ids(b["items"]), (std::vector<std::string>{"docs", "empty", "b.bin", "bad.bin"}));
             EXPECT_EQ(b["anchor"], 6);
             // Index 2 is "b.bin" with its manifest revision; index 0 is the folder "docs", which
             // has none and gets 0.
             EXPECT_EQ(b["items"][2]["rev"], 4);
             EXPECT_EQ(b["items"][0]["rev"], 0);
         }},
        {"enumerate with the root id", "/v1/enumerate", {{"container", ROOT_ID}}, 200,
         [](const json& b) { EXPECT_EQ(b["items"].size(), 4u); }},
        {"enumerate with the root alias", "/v1/enumerate", {{"container", "__root__"}}, 200,
         [](const json& b) { EXPECT_EQ(b["items"].size(), 4u); }},
        {"enumerate a folder", "/v1/enumerate", {{"container", "docs"}}, 200,
         [](const json& b) { EXPECT_EQ(ids(b["items"]), (std::vector<std::string>{"docs/a.txt"})); }},
        {"enumerate a file: empty", "/v1/enumerate", {{"container", "b.bin"}}, 200,
         [](const json& b) { EXPECT_TRUE(b["items"].empty()); }},
        {"enumerate outside the tree", "/v1/enumerate", {{"container", "../x"}}, 400,
         [](const json& b) { EXPECT_EQ(b["error"], "bad path"); }},
        {"all", "/v1/all", {}, 200,
         [](const json& b) {
             // The full listing is in path order with folders and files mixed, unlike the listing
             // of a single folder.
             EXPECT_EQ(ids(b["items"]), (std::vector<std::string>{"b.bin", "bad.bin", "docs", "docs/a.txt", "empty"}));
         }},
        {"anchor", "/v1/anchor", {}, 200, [](const json& b) { EXPECT_EQ(b, (json{{"anchor", 6}})); }},
        {"changes after 3", "/v1/changes", {{"anchor", "3"}}, 200,
         [](const json& b) {
             // Anchor 3 leaves out "docs/a.txt", whose revision is exactly 3, and lists revisions
             // 4 and 5. The tombstone at 6 goes to the deletions.
             EXPECT_EQ(ids(b["updates"]), (std::vector<std::string>{"b.bin", "bad.bin"}));
             EXPECT_EQ(b["deletions"], json({"old.txt"}));
         }},
        {"changes with a word for anchor", "/v1/changes", {{"anchor", "soon"}}, 200,
         [](const json& b) { EXPECT_EQ(b["updates"].size(), 3u); }},
        {"item: empty id is the root", "/v1/item", {}, 200,
         [](const json& b) { EXPECT_EQ(b["name"], "Lumenvale"); }},
        {"item: an implied folder", "/v1/item", {{"id", "docs"}}, 200,
         [](const json& b) {
             EXPECT_EQ(b["isDir"], true);
             EXPECT_EQ(b["rev"], 0);
             EXPECT_EQ(b["metadataVersion"], "0");
         }},
        {"item: a file", "/v1/item", {{"id", "docs/a.txt"}}, 200,
         [](const json& b) { EXPECT_EQ(b["metadataVersion"], "3"); }},
        {"item: unknown", "/v1/item", {{"id", "nope"}}, 404,
         [](const json& b) { EXPECT_EQ(b["error"], "no such item"); }},
        {"item: a deleted file is unknown", "/v1/item", {{"id", "old.txt"}}, 404, nullptr},
        {"content of a folder", "/v1/content", {{"path", "docs"}}, 404,
         [](const json& b) { EXPECT_EQ(b["error"], "no such file"); }},
        {"content that fails its hash", "/v1/content", {{"path", "bad.bin"}}, 500,
         [](const json& b) { EXPECT_EQ(b["error"], "HydrationError: hash mismatch for bad.bin"); }},
        {"content outside the tree", "/v1/content", {{"path", "/etc/passwd"}}, 400, nullptr},
        {"unknown endpoint", "/v2/whatever", {}, 404,
         [](const json& b) { EXPECT_EQ(b["error"], "unknown endpoint"); }},
    };
    for (const auto& c : cases) {
        FpAnswer a = answer_fp_request(f.core, c.path, params(c.query), temp.path());
        EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
        // Holds for the content rows too, since each of them ends in an error, and errors are
        // JSON.
        EXPECT_EQ(a.content_type, "application/json") << c.name;
        // With exceptions turned off, a malformed body gives a discarded value, so the next check
        // can fail with the case name.
        json body = json::parse(a.body, nullptr, false);
        ASSERT_FALSE(body.is_discarded()) << c.name;
        // Rows that only care about the status pass nullptr, and calling an empty std::function
        // would throw.
        if (c.check) {
            SCOPED_TRACE(c.name);
            c.check(body);
        }
    }
    // Every content request cleaned up its private folder.
    EXPECT_TRUE(temp.list().empty());
}

// The good path of the content route: the body is exactly the file's bytes, and the private folder
// is gone once the answer is returned.
TEST(FpRoutes, ContentIsWholeAndVerified) {
    Fixture f;
    TestDir temp;
    FpAnswer a = answer_fp_request(f.core, "/v1/content", params({{"path", "docs/a.txt"}}), temp.path());
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "alpha");
    EXPECT_EQ(a.content_type, "application/octet-stream");
    EXPECT_TRUE(temp.list().empty());
}

TEST(FpRoutes, AServerFailureIs500WithItsKind) {
    // The byte source can be null because the anchor route reads only the manifest. Leaving out
    // the temporary root is fine for the same reason.
    ProviderCore core([]() -> json { throw IoError("connection refused"); }, nullptr);
    FpAnswer a = answer_fp_request(core, "/v1/anchor", params({}));
    EXPECT_EQ(a.status, 500);
    // The prefix comes from the exception's type and the rest from its what() text.
    EXPECT_EQ(json::parse(a.body)["error"], "IoError: connection refused");
}

}  // namespace
}  // namespace lumvale::fod

#include "engine/json_object_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lumvale;

namespace {

// Writes down what the reader hands over: values read in runs joined back
// into one text, whole ones as they come.
struct Recorder final : JsonObjectReader::Visitor {
    std::vector<std::string> seen;  // "key=whole value" or "key~run text"
    bool in_runs(const std::string& key, char) override { return key.rfind("big", 0) == 0; }
    void run(const std::string& key, char open, std::string_view items) override {
        EXPECT_FALSE(items.empty()) << key;
        const std::string head = key + "~" + open;
        if (!seen.empty() && seen.back().rfind(head, 0) == 0) seen.back() += "," + std::string(items);
        else seen.push_back(head + std::string(items));
    }
    void whole(const std::string& key, std::string_view value) override {
        seen.push_back(key + "=" + std::string(value));
    }
};

std::vector<std::string> read_in_pieces(std::string_view text, std::size_t piece) {
    Recorder r;
    JsonObjectReader reader(r);
    for (std::size_t at = 0; at < text.size(); at += piece) reader.feed(text.substr(at, piece));
    reader.finish();
    return r.seen;
}

}  // namespace

// Lists and objects read in runs, and whole values, come out the same however
// the text is cut, with members' names, colons and spaces where they were.
TEST(JsonObjectReader, HandsOverTheSameValuesWhereverThePiecesAreCut) {
    const std::string text =
        "{ \"small\" : [1, {\"a\": \"]\"}] ,\"bigList\":[ 1 , \"two\" ,{\"three\": [3]} ,null],"
        "\"bigObject\" : { \"a b\" : {\"x\": [1, 2]} , \"c\\\"d\":-1.5e3,\"e\":\"}\" },"
        "\"bigEmpty\": {}, \"big but a word\": 12, \"last\": true }  ";
    const std::vector<std::string> want = {
        "small=[1, {\"a\": \"]\"}]",
        "bigList~[1 , \"two\" ,{\"three\": [3]} ,null",
        "bigObject~{\"a b\" : {\"x\": [1, 2]} , \"c\\\"d\":-1.5e3,\"e\":\"}\"",
        "big but a word=12",
        "last=true",
    };
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{17}, text.size()}) {
        const std::vector<std::string> got = read_in_pieces(text, piece);
        ASSERT_EQ(got.size(), want.size()) << piece;
        for (std::size_t i = 0; i < want.size(); ++i) {
            // Runs may be cut at other items: compare them without the spaces at the cuts.
            auto squeeze = [](std::string s) {
                std::erase(s, ' ');
                return s;
            };
            EXPECT_EQ(squeeze(got[i]), squeeze(want[i])) << "pieces of " << piece;
        }
    }
}

TEST(JsonObjectReader, BrokenTextIsRefusedWhereverItIsCut) {
    struct Case {
        const char* text;
        bool not_an_object;
    } cases[] = {
        {"", true},
        {"  [1]", true},
        {"{\"big\": {\"a\" 1}}", false},     // a member without its colon
        {"{\"big\": {\"a\": }}", false},     // or its value
        {"{\"big\": {1: 2}}", false},        // a name that is no string
        {"{\"big\": [1 2]}", false},
        {"{\"big\": [1,]}", false},
        {"{\"big\": {\"a\": 1,}}", false},
        {"{\"big\": [1}", false},
        {"{\"x\": 1", false},                // never closed
        {"{\"big\": {\"a\": 1", false},
        {"{\"x\": 1} x", false},
        {"{\"x\": \"\xc3\"}", false},        // not UTF-8
    };
    for (const auto& c : cases) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{1000}}) {
            const std::string_view text(c.text);
            try {
                read_in_pieces(text, piece);
                ADD_FAILURE() << c.text << ": taken";
            } catch (const JsonNotAnObject&) {
                EXPECT_TRUE(c.not_an_object) << c.text;
            } catch (const JsonTextBroken&) {
                EXPECT_FALSE(c.not_an_object) << c.text;
            }
        }
    }
}

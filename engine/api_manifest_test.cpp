#include "engine/api_manifest.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/http_client.h"

using namespace lumvale;

TEST(ParseManifest, ReadsEveryFieldTheEngineUses) {
    // The three entries take different paths through read_entry(). The first carries an unknown
    // nested key that has to be skipped, the second writes its size as 5.0, which whole_number()
    // accepts as 5, and the third gives `deleted` as the number 0 and nulls for `size` and
    // `mtime`, which leave both fields empty without a problem line.
    Manifest man = parse_manifest(R"({
        "files": [
          {"path": "Docs/a.txt", "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "size": 12, "mtime": 1700000000.5, "deleted": false, "rev": 3,
           "extra": {"ignored": [1, 2]}},
          {"path": "Old/b.txt", "sha256": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "size": 5.0, "mtime": 17, "deleted": true, "rev": 4},
          {"path": "c.txt", "sha256": "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc", "deleted": 0, "size": null, "mtime": null}
        ],
        "folders": ["Docs", "Empty"], "max_rev": 42, "online_only": ["Video"], "unknown": true})");
    EXPECT_TRUE(man.has_files);
    ASSERT_EQ(man.files.size(), 3u);
    const ManifestEntry& a = man.files[0];
    EXPECT_EQ(a.path, "Docs/a.txt");
    EXPECT_EQ(a.record(), (FileRecord{*Sha256Digest::from_hex(std::string(64, 'a')), 12, 1700000000.5}));
    EXPECT_FALSE(a.deleted);
    EXPECT_EQ(a.rev, 3);
    EXPECT_EQ(man.files[1].size, 5);
    EXPECT_EQ(man.files[1].mtime, 17.0);
    EXPECT_TRUE(man.files[1].deleted);
    EXPECT_FALSE(man.files[2].size.has_value());
    EXPECT_FALSE(man.files[2].rev.has_value());
    EXPECT_THROW(man.files[2].record(), std::runtime_error);
    // Three records less the tombstone Old/b.txt; the numeric `deleted` of 0 counts as live.
    EXPECT_EQ(man.live_count(), 2u);
    EXPECT_EQ(man.folders, (std::vector<std::string>{"Docs", "Empty"}));
    EXPECT_EQ(man.max_rev, 42);
    EXPECT_EQ(man.online_only, (std::vector<std::string>{"Video"}));
    EXPECT_TRUE(man.problems.empty());
}

TEST(ParseManifest, UnusableEntriesAreLeftOutAndListed) {
    // `entry` is the raw text of one list item and `problem` the exact line expected for it. The
    // path appears in parentheses only if it was read before the fault was met, so a missing or
    // non-string path leaves just the index.
    struct Case {
        const char* entry;
        const char* problem;
    } cases[] = {
        {R"({"sha256": "5555555555555555555555555555555555555555555555555555555555555555", "deleted": false})", "files[0]: missing path"},
        {R"({"path": "x", "deleted": false})", "files[0] (x): missing sha256"},
        {R"({"path": "x", "sha256": "5555555555555555555555555555555555555555555555555555555555555555"})", "files[0] (x): missing deleted"},
        {R"({"path": 5, "sha256": "5555555555555555555555555555555555555555555555555555555555555555", "deleted": false})", "files[0]: path is not a string"},
        {R"({"path": "x", "sha256": null, "deleted": false})", "files[0] (x): sha256 is not a string"},
        {R"({"path": "x", "sha256": "5555555555555555555555555555555555555555555555555555555555555555", "deleted": "yes"})", "files[0] (x): deleted is not a boolean"},
        {R"({"path": "x", "sha256": "5555555555555555555555555555555555555555555555555555555555555555", "deleted": false, "size": -1})",
         "files[0] (x): size is not a whole number of bytes"},
        {R"({"path": "x", "sha256": "5555555555555555555555555555555555555555555555555555555555555555", "deleted": false, "size": 1.5})",
         "files[0] (x): size is not a whole number of bytes"},
        {R"({"path": "x", "sha256": "5555555555555555555555555555555555555555555555555555555555555555", "deleted": false, "mtime": "now"})", "files[0] (x): mtime is not a number"},
        {R"({"path": "x", "sha256": "5555555555555555555555555555555555555555555555555555555555555555", "deleted": false, "rev": "3"})", "files[0] (x): rev is not a whole number"},
        {R"("x")", "files[0]: not an object"},
        {R"({"path": "x", "sha256": "a", "deleted": false})", "files[0] (x): sha256 is not 64 lowercase hex digits"},
        {R"({"path": "x", "sha256": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "deleted": false})",
         "files[0] (x): sha256 is not 64 lowercase hex digits"},
        {R"({"path": "x", "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "deleted": false})",
         "files[0] (x): sha256 is not 64 lowercase hex digits"},
        {R"({"path": "x", "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaag", "deleted": false})",
         "files[0] (x): sha256 is not 64 lowercase hex digits"},
    };
    for (const auto& c : cases) {
        // A usable entry follows the faulty one, since read_entry() returns in the middle of an
        // object and the iteration must still find the start of the next item. Its empty hash is
        // accepted as it stands.
        std::string text = std::string(R"({"files": [)") + c.entry +
                           R"(, {"path": "ok", "sha256": "", "deleted": false}], "max_rev": 1})";
        Manifest man = parse_manifest(text);
        ASSERT_EQ(man.files.size(), 1u) << c.entry;
        EXPECT_EQ(man.files[0].path, "ok") << c.entry;
        EXPECT_TRUE(man.files[0].sha256.empty()) << c.entry;  // "" stands for an unknown hash
        // Comparing the whole list also shows that one faulty entry gives one line, even though
        // the rest of its keys go unread.
        EXPECT_EQ(man.problems, (std::vector<std::string>{c.problem})) << c.entry;
    }
}

TEST(ParseManifest, TopLevelShapes) {
    struct Case {
        // Wrong types at the top level do not throw. A `files` value that is an object leaves
        // has_files false and adds a problem, and a null `max_rev` or `folders` counts as absent
        // and adds none.
        const char* text;
        bool has_files;
        std::vector<std::string> problems;
    } cases[] = {
        {R"({})", false, {}},
        {R"({"files": []})", true, {}},
        {R"({"files": {}})", false, {"files: not a list"}},
        {R"({"files": [], "folders": ["a", 3], "online_only": "x"})", true,
         {"folders[1]: not a string", "online_only: not a list"}},
        {R"({"files": [], "max_rev": "7"})", true, {"max_rev: not a whole number"}},
        {R"({"files": [], "max_rev": null, "folders": null})", true, {}},
    };
    for (const auto& c : cases) {
        Manifest man = parse_manifest(c.text);
        EXPECT_EQ(man.has_files, c.has_files) << c.text;
        EXPECT_EQ(man.problems, c.problems) << c.text;
        EXPECT_FALSE(man.max_rev.has_value()) << c.text;
    }
}

TEST(ParseManifest, TextThatIsNotAJsonObjectIsAnInvalidAnswer) {
    // The texts cover an empty answer, other kinds of top-level value, a list cut short, a second
    // document after the first, a trailing comma and a number with a leading zero.
    for (const char* text : {"", "<html>", "[1, 2]", "{\"files\": [", "null", "{\"files\": []} {}",
                             "{\"files\": [1,]}", "{\"max_rev\": 01}"}) {
        try {
            parse_manifest(text, "http://server/api/v1/manifest");
            ADD_FAILURE() << text << ": no error";
        } catch (const InvalidAnswer& e) {
            // The message must name the address, whether the text failed the opening brace check,
            // which throws InvalidAnswer directly, or raised Broken, which parse_manifest() turns
            // into one.
            EXPECT_NE(std::string(e.what()).find("for url: http://server/api/v1/manifest"), std::string::npos)
                << e.what();
        }
    }
}

// A long list is read in batches: entries and the numbers in problems come out
// as from a short one, wherever the batches begin and end.
TEST(ParseManifest, LongListsReadTheSameAcrossBatches) {
    const std::string hash(64, 'd');
    std::string text = R"({"max_rev": 9, "files": [)";
    const int count = 6000;  // about a megabyte of text: several batches
    for (int i = 0; i < count; ++i) {
        // Both tight and spaced commas are used, so a batch may end right at a separator or before
        // white space that belongs to neither batch.
        if (i) text += i % 3 ? "," : " ,\n ";
        // Entries 999, 1999 and so on up to 5999 are faulty, which spreads six problems over the
        // batches. Their numbers come out right only if the index runs on from one batch to the
        // next.
        if (i % 1000 == 999) {
            text += R"({"path": "bad/)" + std::to_string(i) + R"(", "sha256": "", "deleted": "no"})";
        } else {
            text += R"({"path": "dir/f)" + std::to_string(i) + R"(\u00e9.txt", "sha256": ")" + hash +
                    R"(", "size": )" + std::to_string(i) + R"(, "mtime": 1.5, "deleted": false, "rev": )" +
                    std::to_string(i) + R"(, "note": {"x": [1, "]}"]}})";
        }
    }
    text += R"(], "folders": ["dir"]})";
    Manifest man = parse_manifest(text);
    ASSERT_EQ(man.files.size(), std::size_t(count - count / 1000));
    ASSERT_EQ(man.problems.size(), std::size_t(count / 1000));
    for (int k = 0; k < count / 1000; ++k) {
        int i = k * 1000 + 999;
        EXPECT_EQ(man.problems[k], "files[" + std::to_string(i) + "] (bad/" + std::to_string(i) + "): deleted is not a boolean");
    }
    // `next` walks the records, which lack the faulty entries, so it falls one further behind `i`
    // after each of them: entry 1000 is record 999.
    std::size_t next = 0;
    for (int i = 0; i < count; ++i) {
        if (i % 1000 == 999) continue;
        const ManifestEntry& e = man.files[next++];
        ASSERT_EQ(e.path, "dir/f" + std::to_string(i) + "\xc3\xa9.txt");
        ASSERT_EQ(e.size, i);
        ASSERT_EQ(e.rev, i);
    }
    // One key stands before the long list and one after it, so both show that the top-level
    // position is right on either side of the batches.
    EXPECT_EQ(man.max_rev, 9);
    EXPECT_EQ(man.folders, (std::vector<std::string>{"dir"}));

    // A break late in the list is still found.
    std::string broken = text;
    // Puts a comma between the last entry and the closing bracket. The batches before it have been
    // read by then, yet the caller gets the exception and no partial Manifest.
    broken.insert(broken.rfind("], \"folders\""), ",");
    EXPECT_THROW(parse_manifest(broken), InvalidAnswer);
}

// What lies between the parsed pieces is checked too: keys, separators and the
// values of keys the engine does not read.
TEST(ParseManifest, TheTextBetweenEntriesIsChecked) {
    // Some faults lie outside the pieces given to simdjson: a missing comma or colon, a bracket
    // that does not match, a key that is a number. The bad escape in a key is met when key_text()
    // unescapes it, and the stray byte \xff in an unread value by the UTF-8 check of the whole
    // text.
    for (const char* text : {R"({"files": [] "max_rev": 1})", R"({"files" [], "max_rev": 1})", R"({"files": [],})",
                             R"({,"files": []})", R"({"files": [{"path": "a"} {"path": "b"}]})",
                             R"({"files": [], "other": [1, 2})", R"({"files": [], "other": {"a": [1}]})",
                             R"({"files": [], "fo\lders": []})", "{\"files\": [], \"other\": \"\xff\"}",
                             R"({"files": [], 5: 1})"}) {
        EXPECT_THROW(parse_manifest(std::string_view(text)), InvalidAnswer) << text;
    }
    // An escaped key means the same key.
    Manifest man = parse_manifest(std::string_view(R"({"fil\u0065s": [], "max_r\u0065v": 3})"));
    EXPECT_TRUE(man.has_files);
    EXPECT_EQ(man.max_rev, 3);
}

namespace {

// Every field of a reading, `files` included.
void expect_same_reading(const Manifest& got, const Manifest& want, const std::string& what) {
    EXPECT_EQ(got.has_files, want.has_files) << what;
    EXPECT_EQ(got.files, want.files) << what;
    EXPECT_EQ(got.folders, want.folders) << what;
    EXPECT_EQ(got.max_rev, want.max_rev) << what;
    EXPECT_EQ(got.online_only, want.online_only) << what;
    EXPECT_EQ(got.problems, want.problems) << what;
}

// A manifest answer with every kind of value the reader meets: escaped keys
// and names, skipped values with brackets inside strings, unusable entries,
// a folder list, and numbers at the very end of the object.
std::string varied_manifest(int entries) {
    const std::string hash(64, 'e');
    std::string text = "{\"fil\\u0065s\" :\n [";
    for (int i = 0; i < entries; ++i) {
        if (i) text += i % 2 ? "," : " ,\n ";
        if (i % 97 == 96) {
            text += R"({"path": "bad/)" + std::to_string(i) + R"(", "sha256": "", "deleted": "no"})";
        } else {
            text += R"({"path": "d\/f)" + std::to_string(i) + R"(\u00e9", "sha256": ")" + (i % 5 ? hash : "") +
                    R"(", "size": )" + std::to_string(i) + R"(, "mtime": 1.25e3, "deleted": )" +
                    (i % 7 ? "false" : "true") + R"(, "x": {"y": [1, "]}\"["]}})";
        }
    }
    text += R"(], "other": [[], {"a": "}"}], "folders": [)";
    for (int i = 0; i < entries / 10; ++i) text += (i ? ", \"d" : "\"d") + std::to_string(i) + "\"";
    text += R"(], "online_only": ["v"], "max_rev": 123})";
    return text;
}

}  // namespace

// However the answer is cut into pieces, the reading is the whole text's.
TEST(ManifestReader, PiecesCutAnywhereReadAsTheWholeText) {
    for (int entries : {3, 3000}) {
        const std::string text = varied_manifest(entries);
        const Manifest whole = parse_manifest(text);
        ASSERT_EQ(whole.files.size() + whole.problems.size(), static_cast<std::size_t>(entries));
        ASSERT_EQ(whole.max_rev, 123);
        std::mt19937 random(7);
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{64}, std::size_t{4093},
                                  std::size_t{300000}, std::size_t{0}}) {
            ManifestReader reader;
            for (std::size_t at = 0; at < text.size();) {
                // 0 stands for pieces of random sizes up to 20 KB.
                const std::size_t n = piece ? piece : 1 + random() % 20000;
                reader.feed(std::string_view(text).substr(at, n));
                at += n;
            }
            expect_same_reading(reader.finish(), whole,
                                std::to_string(entries) + " entries in pieces of " + std::to_string(piece));
        }
    }
}

// An answer cut short anywhere is an invalid answer, however it arrived; so
// is a broken one, fed a byte at a time.
TEST(ManifestReader, TextCutShortOrBrokenIsAnInvalidAnswer) {
    const std::string text = varied_manifest(3);
    for (std::size_t length = 0; length < text.size(); ++length) {
        for (std::size_t piece : {std::size_t{1}, text.size()}) {
            ManifestReader reader("http://server/api/v1/manifest");
            const std::string_view cut = std::string_view(text).substr(0, length);
            try {
                for (std::size_t at = 0; at < cut.size(); at += piece) reader.feed(cut.substr(at, piece));
                reader.finish();
                ADD_FAILURE() << "the first " << length << " bytes were taken";
            } catch (const InvalidAnswer& e) {
                EXPECT_NE(std::string(e.what()).find("for url: http://server/api/v1/manifest"), std::string::npos)
                    << e.what();
            }
        }
    }
    for (const char* broken : {R"({"files": [{"path": "a"} {"path": "b"}]})", R"({"files": [], "other": [1, 2})",
                               R"({"files": [],})", "{\"files\": [], \"x\": \"\xff\"}", "<html>",
                               R"({"files": []} {})"}) {
        ManifestReader reader;
        const std::string_view text_view(broken);
        EXPECT_THROW(
            {
                for (std::size_t at = 0; at < text_view.size(); ++at) reader.feed(text_view.substr(at, 1));
                reader.finish();
            },
            InvalidAnswer)
            << broken;
        // Once broken, it stays so.
        EXPECT_THROW(reader.finish(), InvalidAnswer) << broken;
    }
}

// With a sink the entries go to it in the list's order and `files` stays
// empty; unusable entries are still listed.
TEST(ManifestReader, ASinkTakesTheEntriesAsTheyAreRead) {
    const std::string text = varied_manifest(300);
    const Manifest whole = parse_manifest(text);
    std::vector<ManifestEntry> taken;
    ManifestReader reader("", [&](ManifestEntry&& e) { taken.push_back(std::move(e)); });
    for (std::size_t at = 0; at < text.size(); at += 1000) reader.feed(std::string_view(text).substr(at, 1000));
    Manifest man = reader.finish();
    EXPECT_TRUE(man.files.empty());
    EXPECT_EQ(taken, whole.files);
    EXPECT_EQ(man.problems, whole.problems);
    EXPECT_EQ(man.folders, whole.folders);
    EXPECT_EQ(man.max_rev, 123);
}

/*
 * Tests ProviderCore with functions over memory in place of a server. Source stands in for the
 * ranged reader: it records each request and can distort the answer, so a hydration is judged by
 * its error text, by the reads it made and by what is left at the destination and beside it. The
 * last test covers the calls that do little more than forward to the injected functions.
 */
#include "fod/provider_core.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "base/errors.h"
#include "platform/sha256.h"
#include "tests/support/test_dir.h"

namespace lumvale::fod {
namespace {

namespace fs = std::filesystem;

// The letters repeat every 169 bytes, and CHUNK is not a multiple of 169, so a range written at
// the wrong offset changes the content and its hash. Index 0 gives 'a', index 1 gives 'h' and
// index 13 gives 'o' (92 % 26 = 14).
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return s;
}

// Hashes the whole string in one go with platform::Sha256, so the expected value does not come
// from the Sha256Stream that the core feeds range by range.
std::string sha_of(const std::string& s) {
    platform::Sha256 digest;
    digest.add(s);
    return digest.hex();
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A ranged reader over bytes in memory that records every call; `shape`
// may change what a call answers.
struct Source {
    std::string bytes;
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    // Gets the bytes a correct reader would give and returns what the core shall see instead. When
    // it is null the correct bytes go through.
    std::function<std::string(std::int64_t start, std::int64_t length, const std::string& honest)> shape;

    // The returned function holds `this`, so the Source must stay in place and outlive every core
    // built on it.
    RangeFn fn() {
        return [this](const std::string&, std::int64_t start, std::int64_t length) {
            calls.emplace_back(start, length);
            // substr shortens a length that runs past the end but throws for a start beyond it,
            // hence the test first. A start at or after the end answers with no bytes.
            std::string honest = start < static_cast<std::int64_t>(bytes.size())
                                     ? bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length))
                                     : std::string();
            return shape ? shape(start, length, honest) : honest;
        };
    }
};

// Hydration does not ask for the manifest, so an empty object will do.
ProviderCore core_on(Source& src) {
    return ProviderCore([] { return nlohmann::json::object(); }, src.fn());
}

TEST(Hydrate, OutcomesAsTheCasesSay) {
    // 2097275 bytes: two full ranges of 1048576 and a last one of 123, hence the three calls
    // expected of a plain run.
    const std::string content = pattern(static_cast<std::size_t>(CHUNK * 2 + 123));
    struct Case {
        const char* name;
        std::string sha;  // of the item
        // The last range can be given two bytes too many. The core still writes and counts them,
        // reaching 2097277, and leaves its loop; with a hash on the item the hash check fails
        // first, and without one the size check does.
        std::function<std::string(std::int64_t, std::int64_t, const std::string&)> shape;
        bool verify;
        std::string want_error;  // "" when it succeeds
        // 0 leaves the number of calls unchecked, as in the case where each answer is cut to about
        // half of what was asked.
        std::size_t want_calls;
    } cases[] = {
        {"whole file in three ranges", sha_of(content), nullptr, true, "", 3},
        {"short answers are accepted and continued", sha_of(content),
         [](std::int64_t, std::int64_t, const std::string& h) { return h.substr(0, h.size() / 2 + 1); }, true, "", 0},
        {"an empty answer is a short read", sha_of(content),
         [](std::int64_t start, std::int64_t, const std::string& h) { return start > 0 ? std::string() : h; }, true,
         "short read at 1048576 for f.bin", 2},
        {"corrupted bytes fail the hash", sha_of(content),
         [](std::int64_t start, std::int64_t, const std::string& h) {
             // Flipping one bit in the second range leaves the length right, so only the hash can
             // tell.
             std::string s = h;
             if (start == CHUNK) s[10] ^= 1;
             return s;
         },
         true, "hash mismatch for f.bin", 3},
        {"too many bytes at the end: hash first", sha_of(content),
         [](std::int64_t start, std::int64_t, const std::string& h) { return start == 2 * CHUNK ? h + "xx" : h; },
         true, "hash mismatch for f.bin", 3},
        {"too many bytes without a hash: size", "",
         [](std::int64_t start, std::int64_t, const std::string& h) { return start == 2 * CHUNK ? h + "xx" : h; },
         true, fmt::format("size mismatch for f.bin ({} != {})", content.size() + 2, content.size()), 3},
        {"verify off skips the hash", std::string(64, '0'), nullptr, false, "", 3},
        {"upper-case hash never matches", [&] {
             std::string s = sha_of(content);
             for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
             return s;
         }(),
         nullptr, true, "hash mismatch for f.bin", 3},
    };
    for (const auto& c : cases) {
        TestDir dir;
        const fs::path dest = dir.path() / "out" / "f.bin";
        // The destination already holds a file, which shows both sides of the final rename:
        // success replaces it, and a failure must leave "previous" untouched.
        fs::create_directories(dest.parent_path());
        { std::ofstream(dest) << "previous"; }
        Source src{content, {}, c.shape};
        auto core = core_on(src);
        ProviderItem item{"f.bin", static_cast<std::int64_t>(content.size()), c.sha, false, 0};
        HydrateOptions options;
        options.verify = c.verify;
        std::string error;
        try {
            EXPECT_EQ(core.hydrate_to_file(item, dest, options), static_cast<std::int64_t>(content.size())) << c.name;
        } catch (const HydrationError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.want_error) << c.name;
        EXPECT_EQ(slurp(dest), c.want_error.empty() ? content : "previous") << c.name;
        // Must hold either way: success renames the partial file away, and failure removes it
        // because keep_partial is off.
        EXPECT_FALSE(fs::exists(dest.string() + ".lvhydrate")) << c.name;
        if (c.want_calls) {
            EXPECT_EQ(src.calls.size(), c.want_calls) << c.name;
        }
        for (const auto& [start, length] : src.calls) EXPECT_LE(length, CHUNK) << c.name;
    }
}

TEST(Hydrate, ZeroBytesAndFoldersAndProgress) {
    TestDir dir;
    Source src{"", {}, nullptr};
    auto core = core_on(src);
    // A zero-byte file: no read, an empty file; its hash must be that of nothing.
    const fs::path dest = dir.path() / "deep" / "new" / "empty.txt";
    // Neither "deep" nor "new" exists yet, so this also checks that hydration creates the missing
    // parent folders.
    EXPECT_EQ(core.hydrate_to_file({"empty.txt", 0, sha_of(""), false, 0}, dest), 0);
    EXPECT_TRUE(fs::exists(dest));
    EXPECT_EQ(fs::file_size(dest), 0u);
    EXPECT_TRUE(src.calls.empty());
    // The hash is compared even when no byte was read, so a wrong one still fails an empty file.
    EXPECT_THROW(core.hydrate_to_file({"empty2.txt", 0, sha_of("x"), false, 0}, dir.path() / "e2"), HydrationError);
    try {
        core.hydrate_to_file({"docs", 0, "", true, 0}, dir.path() / "docs");
        ADD_FAILURE() << "a folder hydrated";
    } catch (const HydrationError& e) {
        EXPECT_STREQ(e.what(), "cannot hydrate a directory: docs");
    }
    Source big{pattern(static_cast<std::size_t>(CHUNK + 5)), {}, nullptr};
    auto core2 = core_on(big);
    std::vector<std::pair<std::int64_t, std::int64_t>> seen;
    HydrateOptions options;
    options.progress = [&](std::int64_t done, std::int64_t total) { seen.emplace_back(done, total); };
    core2.hydrate_to_file({"b", CHUNK + 5, sha_of(big.bytes), false, 0}, dir.path() / "b", options);
    // Progress comes once per range with the running count: 1048576 of 1048581, then 1048581 of
    // 1048581.
    EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::int64_t>>{{CHUNK, CHUNK + 5}, {CHUNK + 5, CHUNK + 5}}));
}

TEST(Hydrate, ResumeAndKeepPartial) {
    const std::string content = pattern(static_cast<std::size_t>(CHUNK + 1000));
    struct Case {
        const char* name;
        std::string partial;
        // The start of the first range asked for, which shows how much of the partial file was
        // kept. The content is 1049576 bytes: with 5000 kept, reading goes on at 5000; with all of
        // it kept, the loop has nothing to do and the re-hashed bytes alone must match; with 4
        // extra bytes the partial file is dropped and reading starts at 0.
        std::int64_t want_first_start;  // -1: no read at all
    } cases[] = {
        {"a prefix is re-hashed and the rest fetched", content.substr(0, 5000), 5000},
        {"a partial as long as the file needs no read", content, -1},
        {"a partial longer than the file starts over", content + "junk", 0},
    };
    for (const auto& c : cases) {
        TestDir dir;
        const fs::path dest = dir.path() / "f.bin";
        { std::ofstream(dest.string() + ".lvhydrate", std::ios::binary) << c.partial; }
        Source src{content, {}, nullptr};
        auto core = core_on(src);
        HydrateOptions options;
        options.resume = true;
        core.hydrate_to_file({"f.bin", static_cast<std::int64_t>(content.size()), sha_of(content), false, 0}, dest,
                             options);
        EXPECT_EQ(slurp(dest), content) << c.name;
        if (c.want_first_start < 0) {
            EXPECT_TRUE(src.calls.empty()) << c.name;
        } else {
            ASSERT_FALSE(src.calls.empty()) << c.name;
            EXPECT_EQ(src.calls.front().first, c.want_first_start) << c.name;
        }
    }
    // keep_partial: a failed attempt leaves its bytes for the next one.
    TestDir dir;
    const fs::path dest = dir.path() / "f.bin";
    // Answers the first range and gives nothing for the second, so the attempt fails with exactly
    // CHUNK bytes written.
    Source failing{content, {}, [](std::int64_t start, std::int64_t, const std::string& h) {
                       return start == 0 ? h : std::string();
                   }};
    auto core = core_on(failing);
    HydrateOptions keep;
    keep.keep_partial = true;
    ProviderItem item{"f.bin", static_cast<std::int64_t>(content.size()), sha_of(content), false, 0};
    EXPECT_THROW(core.hydrate_to_file(item, dest, keep), HydrationError);
    EXPECT_EQ(fs::file_size(dest.string() + ".lvhydrate"), static_cast<std::uintmax_t>(CHUNK));
    EXPECT_FALSE(fs::exists(dest));
    // A new source and a new core, so the recorded calls belong to the second attempt alone and
    // the partial file on disk is all that links the two.
    Source rest{content, {}, nullptr};
    auto core2 = core_on(rest);
    keep.resume = true;
    core2.hydrate_to_file(item, dest, keep);
    EXPECT_EQ(slurp(dest), content);
    // One read is enough: the first 1048576 bytes come from the partial file and the other 1000
    // fit in a single range.
    ASSERT_EQ(rest.calls.size(), 1u);
    EXPECT_EQ(rest.calls[0].first, CHUNK);
}

TEST(ProviderCore, ReadsListsAndUploads) {
    // The only file is marked deleted, so the tree is empty while the raw manifest still shows the
    // entry.
    nlohmann::json manifest = {{"files", {{{"path", "a"}, {"sha256", "x"}, {"size", 1}, {"deleted", true}, {"rev", 4}}}},
                               {"max_rev", 4}};
    int fetches = 0;
    std::vector<std::string> asked;
    ProviderCore core([&] { ++fetches; return manifest; },
                      [&](const std::string& p, std::int64_t s, std::int64_t l) {
                          asked.push_back(fmt::format("{}:{}:{}", p, s, l));
                          return std::string("zz");
                      });
    EXPECT_TRUE(core.list_items().empty());
    EXPECT_EQ(core.raw_manifest(), manifest);
    // One fetch for list_items and one for raw_manifest: the core caches nothing between calls.
    EXPECT_EQ(fetches, 2);
    // Only the item's path reaches the reader; start and length are passed on as given, not
    // checked against the item's size.
    EXPECT_EQ(core.read_range(ProviderItem{"d/f", 9, "", false, 0}, 3, 2), "zz");
    EXPECT_EQ(core.read_range("g", 0, 1), "zz");
    EXPECT_EQ(asked, (std::vector<std::string>{"d/f:3:2", "g:0:1"}));
    try {
        core.upload_edit("a", "/nowhere");
        ADD_FAILURE() << "uploaded without an uploader";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "no upload_fn wired into the provider core");
    }
    // An upload does not touch the ranged reader, so that may be null here.
    ProviderCore with_upload([] { return nlohmann::json::object(); }, nullptr,
                             [](const std::string& p, const fs::path& src) {
                                 return nlohmann::json{{"path", p}, {"src", src.string()}};
                             });
    EXPECT_EQ(with_upload.upload_edit("a/b", "/tmp/x"), (nlohmann::json{{"path", "a/b"}, {"src", "/tmp/x"}}));
}

}  // namespace
}  // namespace lumvale::fod

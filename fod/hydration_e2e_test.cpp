// Hydration against the reference server, through a proxy that breaks the
// exchanges on purpose: whatever goes wrong, nothing unverified is moved
// into place, the previous file stays as it was and no partial file is left.
#include <gtest/gtest.h>

#include <fstream>

#include "base/errors.h"
#include "engine/api.h"
#include "engine/paths.h"
#include "engine/store.h"
#include "fod/fod_start.h"
#include "tests/support/devserver.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_dir.h"

namespace lumvale::fod {
namespace {

namespace fs = std::filesystem;

// Repeatable bytes: the same n and seed give the same content, so a test can rebuild what it
// uploaded. Another seed gives other bytes of the same length, which a size check cannot tell
// apart but a digest can. The arithmetic is unsigned, so it wraps instead of overflowing.
std::string pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 7;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, since the lowest bits of such a generator repeat after very few
        // steps.
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// A file that cannot be opened reads as an empty string, so a missing destination shows up as a
// failed comparison, not as an exception.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The server, a proxy in front of it, a folder whose configuration points
// at the proxy, and a second device that edits files on the server.
struct Rig {
    // Declaration order matters: the proxy needs the server's port, the store needs the directory,
    // and members are initialised from top to bottom.
    DevServer server;
    FaultProxy proxy{server.port()};
    TestDir dir;
    Store store{(dir.path() / "root").string()};
    // Talks to the server directly, so its uploads neither meet the proxy's faults nor appear in
    // its history.
    Api other{nlohmann::json{{"server", server.url()}, {"token", server.user_token()}}};
    std::shared_ptr<ProviderCore> core;

    Rig() {
        fs::create_directories(store.root());
        store.ensure_dir();
        store.save_conf({{"server", proxy.url()}, {"token", server.user_token()}});
        ApiTimeouts quick;
        quick.manifest = {5, 10, 0};
        quick.download_range = {5, 10, 0};
        core = make_core(store, quick);
    }
    // The temporary stream is closed at the end of its statement, so the bytes are on disk before
    // upload() reads them.
    void put(const std::string& relpath, const std::string& content) const {
        const fs::path src = dir.path() / "upload.tmp";
        std::ofstream(src, std::ios::binary) << content;
        other.upload(relpath, src);
    }
    // The item is a snapshot of the listing at this moment: it keeps the old digest when the file
    // changes on the server later. An absent path throws, which ends the test.
    ProviderItem item(const std::string& path) const {
        for (const auto& i : core->list_items()) {
            if (i.path == path) return i;
        }
        throw std::runtime_error("no item " + path);
    }
    fs::path dest() const { return dir.path() / "out" / "big.bin"; }
    void previous_content() const {
        fs::create_directories(dest().parent_path());
        std::ofstream(dest(), std::ios::binary) << "previous";
    }
    // Counts since the rig was built, failed requests included; a test interested in one attempt
    // subtracts an earlier count.
    int range_requests() const {
        int n = 0;
        for (const auto& line : proxy.history()) {
            if (line.find("GET /api/v1/file") != std::string::npos) ++n;
        }
        return n;
    }
};

// Three full chunks and a rest of 4321 bytes, so both full ranges and a short last one are
// covered.
const std::size_t SIZE = static_cast<std::size_t>(CHUNK * 3 + 4321);

TEST(HydrationE2E, WholeFileInRangesVerified) {
    Rig rig;
    const std::string content = pattern(SIZE, 1);
    rig.put("Docs/big.bin", content);
    rig.previous_content();
    const auto item = rig.item("Docs/big.bin");
    EXPECT_EQ(item.sha256, sha256_hex(content));
    EXPECT_EQ(rig.core->hydrate_to_file(item, rig.dest()), static_cast<std::int64_t>(SIZE));
    EXPECT_EQ(slurp(rig.dest()), content);
    // One request for each of the three full chunks and one for the 4321 bytes left over.
    EXPECT_EQ(rig.range_requests(), 4);
    EXPECT_FALSE(fs::exists(rig.dest().string() + HYDRATE_SUFFIX));
}

TEST(HydrationE2E, OverHttpsWithTheCompanyAuthorityTrusted) {
    TestDir dir;
    const TestCertificates certs = make_test_certificates(dir.path() / "certs");
    DevServer server({.tls = certs});
    // Set before any client is created and kept until the test ends, so both the upload and the
    // hydration run with this authority. No proxy is involved here: the configuration names the
    // server itself.
    ScopedEnv trusted("LUMVALE_CA_BUNDLE", certs.ca_cert.c_str());
    Store store((dir.path() / "root").string());
    fs::create_directories(store.root());
    store.ensure_dir();
    store.save_conf({{"server", server.url()}, {"token", server.user_token()}});
    const std::string content = pattern(SIZE, 7);
    dir.write("upload.tmp", content);
    Api(nlohmann::json{{"server", server.url()}, {"token", server.user_token()}})
        .upload("Docs/big.bin", dir.path() / "upload.tmp");
    auto core = make_core(store);
    const fs::path dest = dir.path() / "out" / "big.bin";
    fs::create_directories(dest.parent_path());
    // If the listing lacked the file, nothing would be hydrated and the comparison after the loop
    // would fail on an empty string.
    for (const auto& item : core->list_items()) {
        if (item.path == "Docs/big.bin") {
            EXPECT_EQ(core->hydrate_to_file(item, dest), static_cast<std::int64_t>(SIZE));
        }
    }
    EXPECT_EQ(slurp(dest), content);
}

TEST(HydrationE2E, FailuresLeaveThePreviousFile) {
    struct Case {
        const char* name;
        // Arms the failure; `during` runs after the first chunk arrived.
        std::function<void(Rig&)> before;
        // Called from the progress callback, hence between two ranges of the same download, with
        // part of the old content already received.
        std::function<void(Rig&)> during;
        // An empty want_text is found at position 0 of whatever text there is, so those cases
        // check the kind alone.
        std::string want_kind;  // "hydration" or "request"
        std::string want_text;  // part of the error's text
    } cases[] = {
        {"a range comes back short",
         [](Rig& r) {
             r.proxy.set_script({{"GET /api/v1/file", Fault::truncate_answer, 1000, 0, 1}});
         },
         nullptr, "request", ""},
        {"the body does not match the manifest's digest",
         [](Rig& r) { r.put("Docs/big.bin", pattern(SIZE, 99)); },  // same size, other bytes, after the listing
         nullptr, "hydration", "hash mismatch for Docs/big.bin"},
        {"the file is edited on the server between ranges", nullptr,
         [](Rig& r) { r.put("Docs/big.bin", pattern(SIZE, 42)); }, "hydration", "hash mismatch for Docs/big.bin"},
        {"the file shrinks on the server between ranges", nullptr,
         [](Rig& r) { r.put("Docs/big.bin", pattern(static_cast<std::size_t>(CHUNK + 10), 43)); }, "request",
         "416"},
        {"the server dies mid-file", nullptr, [](Rig& r) { r.server.kill(); }, "request", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const std::string content = pattern(SIZE, 1);
        rig.put("Docs/big.bin", content);
        rig.previous_content();
        // Listed before `before` runs, so the item carries the digest of seed 1. When seed 99 is
        // then uploaded at the same size, each range has the expected length and only the final
        // digest reveals the change.
        const auto item = rig.item("Docs/big.bin");
        if (c.before) c.before(rig);
        HydrateOptions options;
        bool fired = false;
        options.progress = [&](std::int64_t, std::int64_t) {
            // Progress is reported repeatedly; the flag keeps the upload or kill to the first
            // report.
            if (c.during && !fired) {
                fired = true;
                c.during(rig);
            }
        };
        std::string kind, text;
        try {
            rig.core->hydrate_to_file(item, rig.dest(), options);
            // Reached only when hydration wrongly succeeds, and matches no expected kind.
            // Exceptions of other types are not caught and fail the test.
            kind = "none";
        } catch (const HydrationError& e) {
            kind = "hydration";
            text = e.what();
        } catch (const RequestError& e) {
            kind = "request";
            text = e.what();
        }
        EXPECT_EQ(kind, c.want_kind) << text;
        EXPECT_NE(text.find(c.want_text), std::string::npos) << text;
        EXPECT_EQ(slurp(rig.dest()), "previous");
        EXPECT_FALSE(fs::exists(rig.dest().string() + HYDRATE_SUFFIX));
        // Lists the whole directory, so a leftover under some other name than the known suffix is
        // caught too.
        EXPECT_EQ(rig.dir.list("out"), (std::vector<std::string>{"big.bin"}));
        if (c.during) {
            // Without this a case could pass although its failure was never triggered.
            EXPECT_TRUE(fired);
        }
    }
}

TEST(HydrationE2E, ARetryAfterTheServerCameBackSucceeds) {
    Rig rig;
    const std::string content = pattern(SIZE, 5);
    rig.put("Docs/big.bin", content);
    const auto item = rig.item("Docs/big.bin");
    HydrateOptions options;
    // Keeps the partial file after the failure, which the tests above show is otherwise removed;
    // the second attempt has nothing to resume without it.
    options.keep_partial = true;
    options.progress = [&](std::int64_t done, std::int64_t) {
        // Kills the server once two chunks are in, so the request for the third fails. The
        // running() check avoids a second kill.
        if (done >= 2 * CHUNK && rig.server.running()) rig.server.kill();
    };
    EXPECT_THROW(rig.core->hydrate_to_file(item, rig.dest(), options), RequestError);
    // The partial holds exactly the two finished chunks, which is where the resumed download
    // starts.
    EXPECT_EQ(fs::file_size(rig.dest().string() + HYDRATE_SUFFIX), static_cast<std::uintmax_t>(2 * CHUNK));
    rig.server.restart();
    HydrateOptions resume;
    resume.resume = true;
    // The history already holds the first attempt's requests, so they are subtracted below.
    const int before = rig.range_requests();
    // The result is the full size, not just the part fetched this time: two chunks come from the
    // partial file, and the third chunk and the 4321-byte rest make the two new requests.
    EXPECT_EQ(rig.core->hydrate_to_file(item, rig.dest(), resume), static_cast<std::int64_t>(SIZE));
    EXPECT_EQ(slurp(rig.dest()), content);
    EXPECT_EQ(rig.range_requests() - before, 2) << "only the missing ranges are fetched again";
}

}  // namespace
}  // namespace lumvale::fod

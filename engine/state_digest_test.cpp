// The fingerprint that tells a pass whether its state needs saving.
#include <gtest/gtest.h>

#include <functional>

#include "engine/paths.h"
#include "engine/state.h"

using namespace lumvale;

namespace {

// The state each case starts from. last_err, fail_count and err_logged are present with quiet
// values, so their cases test a change of value; last_err_ts is left absent, so its case tests a
// key that appears.
SyncState sample() {
    SyncState s;
    // Doubles near 1.7 billion lie about 0.00000024 apart, so the mtime case's step of 0.000001
    // does reach a different value.
    s.files["Docs/a.txt"] = {sha256_digest_of("a"), 10, 1'700'000'000.25};
    s.files["Docs/b.txt"] = {sha256_digest_of("b"), 20, 1'700'000'001.5};
    s.last_rev = 7;
    s.folders = {"Docs"};
    s.last_ok = true;
    s.last_err = "";
    s.fail_count = 0;
    s.err_logged = false;
    s.last_sync_ts = 1'700'000'100.0;
    return s;
}

}  // namespace

// Each case makes one change to a fresh sample and says whether the fingerprint may stay the same.
// A field added to SyncState needs a row here.
TEST(StateDigest, ChangesWithEverythingButThePassTimes) {
    struct Case {
        const char* name;
        std::function<void(SyncState&)> change;
        bool same;
    };
    const Case cases[] = {
        {"nothing", [](SyncState&) {}, true},
        {"start mark", [](SyncState& s) { s.sync_active = 1'700'000'200.0; }, true},
        {"end time", [](SyncState& s) { s.last_sync_ts = 1'700'000'300.0; }, true},
        {"end time removed", [](SyncState& s) { s.last_sync_ts.reset(); }, true},
        {"record order", [](SyncState& s) {
             // Other bucket counts and another insertion order can change how the map is walked,
             // while the records stay equal.
             FileMap again;
             again.rehash(64);
             for (const auto& kv : s.files) again.insert(kv);
             s.files = std::move(again);
         }, true},
        {"hash", [](SyncState& s) { s.files["Docs/a.txt"].sha256 = sha256_digest_of("another content"); }, false},
        {"hash made unknown", [](SyncState& s) { s.files["Docs/a.txt"].sha256 = Sha256Digest(); }, false},
        {"size", [](SyncState& s) { s.files["Docs/a.txt"].size = 11; }, false},
        {"mtime", [](SyncState& s) { s.files["Docs/a.txt"].mtime += 0.000001; }, false},
        {"path", [](SyncState& s) {
             // Moving the node changes the key and leaves the record as it was, so only the path
             // can make the difference. The new path differs in letter case alone.
             auto node = s.files.extract("Docs/a.txt");
             node.key() = "Docs/A.txt";
             s.files.insert(std::move(node));
         }, false},
        {"records swapped between paths", [](SyncState& s) { std::swap(s.files["Docs/a.txt"], s.files["Docs/b.txt"]); },
         false},
        {"record added", [](SyncState& s) { s.files["c.txt"] = {sha256_digest_of("c"), 1, 1.0}; }, false},
        {"record dropped", [](SyncState& s) { s.files.erase("Docs/b.txt"); }, false},
        {"last_rev", [](SyncState& s) { s.last_rev = 8; }, false},
        {"folders", [](SyncState& s) { s.folders.push_back("Docs/sub"); }, false},
        {"dl_fails", [](SyncState& s) { s.dl_fails["x"] = 1; }, false},
        {"last_ok", [](SyncState& s) { s.last_ok = false; }, false},
        {"last_err", [](SyncState& s) { s.last_err = "offline"; }, false},
        {"last_err_ts", [](SyncState& s) { s.last_err_ts = 5.0; }, false},
        {"err_logged", [](SyncState& s) { s.err_logged = true; }, false},
        {"fail_count", [](SyncState& s) { s.fail_count = 1; }, false},
        {"unknown key", [](SyncState& s) { s.extra["later"] = 1; }, false},
    };
    const StateDigest before = state_digest(sample());
    for (const auto& c : cases) {
        // A new sample each time keeps one case's change out of the next.
        SyncState s = sample();
        c.change(s);
        EXPECT_EQ(state_digest(s) == before, c.same) << c.name;
    }
}

// state.json's modification time as the end of the last pass.
#include "engine/pass_stamp.h"

#include <gtest/gtest.h>

#include "engine/state_outcome.h"
#include "engine/store.h"
#include "tests/support/test_dir.h"

using namespace lumvale;

// Each row runs on a fresh state, so no adopted time leaks into the next one. The comparison is
// exact: a stamp that is not adopted must leave the stored value untouched.
TEST(PassStamp, AdoptedOnlyWhenLaterAndNoPassRuns) {
    struct Case {
        const char* name;
        double sync_active;
        std::optional<double> last_sync_ts;
        std::optional<double> mtime;
        std::optional<double> expected;
    };
    // The microsecond row is 0.0000005 s above the stored 100.0, under the 0.000001 s margin, so
    // 100.0 stays.
    const Case cases[] = {
        {"later stamp wins", 0, 100.0, 250.5, 250.5},
        {"earlier stamp ignored", 0, 100.0, 50.0, 100.0},
        {"equal stamp keeps the stored time", 0, 100.0, 100.0, 100.0},
        {"within a microsecond is the same time", 0, 100.0, 100.0000005, 100.0},
        {"a running pass keeps the stored time", 90.0, 100.0, 250.0, 100.0},
        {"never stamped without an end time", 0, std::nullopt, 250.0, std::nullopt},
        {"no file time", 0, 100.0, std::nullopt, 100.0},
    };
    for (const auto& c : cases) {
        SyncState s;
        s.sync_active = c.sync_active;
        s.last_sync_ts = c.last_sync_ts;
        adopt_pass_stamp(s, c.mtime);
        EXPECT_EQ(s.last_sync_ts, c.expected) << c.name;
    }
}

TEST(PassStamp, WritersStampTheirEndTime) {
    struct Case {
        const char* name;
        double sync_active;
        std::optional<double> last_sync_ts;
        std::optional<double> expected;
    };
    // The running row has an end time from an earlier pass, yet must give nothing: a set
    // sync_active outweighs it.
    const Case cases[] = {
        {"ended pass", 0, 1'700'000'123.25, 1'700'000'123.25},
        {"running pass", 1'700'000'200.0, 1'700'000'123.25, std::nullopt},
        {"never ended", 0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SyncState s;
        s.sync_active = c.sync_active;
        s.last_sync_ts = c.last_sync_ts;
        EXPECT_EQ(pass_stamp_of(s), c.expected) << c.name;
    }
}

// The steps build on each other. The file must not exist at first, and `st` is never reloaded, so
// it still holds the end time ending in 000.5 when it is saved again at the end.
TEST(PassStamp, SetAndReadBackThroughTheStore) {
    TestDir dir;
    Store store(dir.path().string());
    EXPECT_FALSE(set_file_mtime(store.state_path(), 1000.0)) << "no file yet";
    EXPECT_FALSE(file_mtime(store.state_path()));

    SyncState st;
    st.last_ok = true;
    st.last_sync_ts = 1'700'000'000.5;
    store.save_state(st);
    // A write gives the file the time it records, whatever the wall clock.
    ASSERT_TRUE(file_mtime(store.state_path()));
    // Doubles near 1.7e9 lie about 2.4e-7 s apart, so times that went through the file are
    // compared within a microsecond.
    EXPECT_NEAR(*file_mtime(store.state_path()), 1'700'000'000.5, 1e-6);
    // Exact here, because a file time within the margin does not replace the stored one.
    EXPECT_EQ(store.load_state().last_sync_ts, 1'700'000'000.5);

    // A pass that changed nothing only moves the file's time.
    ASSERT_TRUE(set_file_mtime(store.state_path(), 1'700'000'090.25));
    // The document still records the time ending in 000.5, so 090.25 can only have come from the
    // file's modification time.
    EXPECT_NEAR(*store.load_state().last_sync_ts, 1'700'000'090.25, 1e-6);
    EXPECT_NEAR(*load_state_outcome(store).last_sync_ts, 1'700'000'090.25, 1e-6);
    const SyncStatus status = sync_status_of(load_state_outcome(store), 1'700'000'100.0);
    EXPECT_EQ(status.state, "idle");
    ASSERT_TRUE(status.last_sync);
    EXPECT_NEAR(*status.last_sync, 1'700'000'090.25, 1e-6);

    // While a pass is marked running the stored times are what counts.
    st.sync_active = 1'700'000'095.0;
    // With sync_active set, pass_stamp_of gives this write no stamp. The later time is then set by
    // hand, to show that loading ignores it.
    store.save_state(st);
    ASSERT_TRUE(set_file_mtime(store.state_path(), 1'700'000'099.0));
    EXPECT_EQ(store.load_state().last_sync_ts, 1'700'000'000.5);
}

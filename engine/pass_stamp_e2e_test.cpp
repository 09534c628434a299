// How often a pass rewrites state.json: never when nothing but its times
// would change, once plus the start mark when it transfers; and what the
// window and the tray read of the pass either way.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "base/atomic_write.h"
#include "base/clock.h"
#include "engine/pass_stamp.h"
#include "engine/state_outcome.h"
#include "engine/store.h"
#include "engine/sync_pass.h"
#include "tests/support/devserver.h"
#include "tests/support/test_dir.h"

namespace fs = std::filesystem;
using namespace lumvale;

namespace {

// Counts the atomic writes of state.json while it lives.
class StateWrites {
public:
    StateWrites() {
        set_atomic_write_before_rename_hook([this](const fs::path& tmp) {
            if (tmp.filename().string().rfind(STATE_TEMP_PREFIX, 0) == 0) ++count_;
        });
    }
    ~StateWrites() { set_atomic_write_before_rename_hook({}); }
    int take() { return count_.exchange(0); }

private:
    std::atomic<int> count_{0};
};

}  // namespace

TEST(PassStampE2E, WritesStateOnlyWhenSomethingBesidesTheTimesChanged) {
    DevServer server;
    TestDir dir;
    Store store(dir.path().string());
    store.save_conf({{"server", server.url()}, {"token", server.user_token()}});
    dir.write("Team/a.txt", "alpha");
    dir.write("Team/b.txt", "beta");
    FakeClock clock(1'700'000'000.0);
    SyncOptions o;
    o.quiet = true;
    o.clock = &clock;
    StateWrites writes;

    struct Step {
        const char* name;
        const char* edit;  // a file of Team/ written before the pass, or ""
        std::size_t actions;
        int state_writes;  // start mark and end; the end alone; none
    };
    // A pass after uploads finds the server's revision moved on by them and
    // records it: a change, so one write.
    const Step steps[] = {
        {"first pass uploads", "", 2, 2},
        {"the uploads' revision", "", 0, 1},
        {"no change", "", 0, 0},
        {"no change again", "", 0, 0},
        {"one edit", "a.txt", 1, 2},
        {"the edit's revision", "", 0, 1},
        {"no change after the edit", "", 0, 0},
    };
    for (const auto& step : steps) {
        if (*step.edit) dir.write(std::string("Team/") + step.edit, std::string("changed at ") + step.name);
        clock.advance(60);
        const Plan plan = do_sync(store, o);
        EXPECT_EQ(plan.size(), step.actions) << step.name;
        EXPECT_EQ(writes.take(), step.state_writes) << step.name;
        // Either way readers see this pass's end and no pass running.
        const SyncState outcome = load_state_outcome(store);
        EXPECT_EQ(outcome.sync_active, 0) << step.name;
        ASSERT_TRUE(outcome.last_sync_ts) << step.name;
        EXPECT_NEAR(*outcome.last_sync_ts, clock.now(), 1e-6) << step.name;
        const SyncStatus status = sync_status(store, clock);
        EXPECT_EQ(status.state, "idle") << step.name;
        EXPECT_TRUE(status.last_ok) << step.name;
        ASSERT_TRUE(status.last_sync) << step.name;
        EXPECT_NEAR(*status.last_sync, clock.now(), 1e-6) << step.name;
        EXPECT_EQ(store.load_state().files.size(), 2u) << step.name;
    }
}

TEST(PassStampE2E, AFailedPassIsWrittenOnce) {
    TestDir dir;
    Store store(dir.path().string());
    store.save_conf({{"server", "http://127.0.0.1:9"}, {"token", "t"}});
    dir.write("Team/a.txt", "alpha");
    FakeClock clock(1'700'000'000.0);
    SyncOptions o;
    o.quiet = true;
    o.clock = &clock;
    StateWrites writes;
    for (int pass = 1; pass <= 2; ++pass) {
        clock.advance(60);
        EXPECT_ANY_THROW(do_sync(store, o)) << pass;
        // The failure counts: one write, with the end of the pass in it.
        EXPECT_EQ(writes.take(), 1) << pass;
        const SyncState st = store.load_state();
        EXPECT_EQ(st.fail_count, pass);
        EXPECT_EQ(st.last_ok, false);
        EXPECT_EQ(st.sync_active, 0);
        EXPECT_EQ(st.last_sync_ts, clock.now());
    }
}

// The tray reads a folder's state.json again only when it changed.
#include <gtest/gtest.h>

#include "app/tray_status_reader.h"
#include "tests/support/test_dir.h"

using namespace lumvale;

TEST(TrayStatusReader, RereadsOnlyAfterAChange) {
    TestDir dir;
    Store store(dir.path().string());
    SharedStatusReader reader(store);
    const double now = 1'700'000'000.0;

    EXPECT_EQ(reader.status(now).state, "never");  // no file yet
    SyncState st;
    st.last_ok = true;
    st.last_sync_ts = now - 10;
    st.files["a.txt"] = FileRecord{*Sha256Digest::from_hex(std::string(64, 'a')), 1, 1.0};
    store.save_state(st);
    EXPECT_EQ(reader.status(now).state, "idle");
    EXPECT_EQ(reader.reads(), 1u);
    for (int i = 0; i < 10; ++i) reader.status(now + i);
    EXPECT_EQ(reader.reads(), 1u);

    // Another process starts a pass: a new file.
    st.sync_active = now;
    store.save_state(st);
    EXPECT_EQ(reader.status(now + 1).state, "syncing");
    EXPECT_EQ(reader.reads(), 2u);
    // A mark older than the stale limit no longer counts, without a new read.
    EXPECT_EQ(reader.status(now + SYNC_ACTIVE_STALE + 1).state, "idle");
    EXPECT_EQ(reader.reads(), 2u);

    st.sync_active = 0;
    st.last_ok = false;
    st.last_err = "offline";
    store.save_state(st);
    EXPECT_EQ(reader.stored_last_err(), "offline");
    EXPECT_FALSE(reader.status(now).last_ok);
    EXPECT_EQ(reader.reads(), 3u);
}

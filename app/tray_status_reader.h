// The shared status of a folder as the tray follows it every few seconds.
// state.json of a large folder is many megabytes, so it is read again only
// when its identity, size or modification time changed since the last read;
// in between, the status is worked out again from the kept outcome (the
// "syncing" mark goes stale with time alone).
//
// One thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "engine/state.h"
#include "engine/store.h"

namespace lumvale {

class SharedStatusReader {
public:
    explicit SharedStatusReader(Store store) : store_(std::move(store)) {}

    // The status at `now`. Never fails: an unreadable file reads as a folder
    // never synced, as sync_status does.
    SyncStatus status(double now);
    // The stored `last_err` ("" when none or unreadable), from the same read.
    std::string stored_last_err();
    // How many times state.json was read and parsed (for tests and benchmarks).
    std::uint64_t reads() const { return reads_; }

private:
    void refresh();

    Store store_;
    SyncState outcome_;
    bool have_ = false;
    std::uint64_t reads_ = 0;
    // What the file was at the last read.
    std::int64_t mtime_ns_ = -1;
    std::int64_t size_ = -1;
    std::uint64_t ino_ = 0;
    std::uint64_t ctime_ns_ = 0;
};

}  // namespace lumvale

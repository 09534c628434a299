#include "app/tray_status_reader.h"

#include <sys/stat.h>

#include "engine/state_outcome.h"

namespace lumvale {

void SharedStatusReader::refresh() {
    struct stat st {};
    if (::stat(store_.state_path().c_str(), &st) != 0) {
        // Missing: the default outcome, read again once the file appears.
        outcome_ = SyncState{};
        have_ = true;
        mtime_ns_ = -1;
        size_ = -1;
        ino_ = 0;
        ctime_ns_ = 0;
        return;
    }
    const std::int64_t mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    const std::uint64_t ctime_ns = static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    // Every writer replaces the file by a rename, so a new write is a new
    // inode; size, mtime and ctime catch a writer that edits in place.
    if (have_ && mtime_ns == mtime_ns_ && static_cast<std::int64_t>(st.st_size) == size_ &&
        static_cast<std::uint64_t>(st.st_ino) == ino_ && ctime_ns == ctime_ns_)
        return;
    outcome_ = load_state_outcome(store_);
    ++reads_;
    have_ = true;
    mtime_ns_ = mtime_ns;
    size_ = static_cast<std::int64_t>(st.st_size);
    ino_ = static_cast<std::uint64_t>(st.st_ino);
    ctime_ns_ = ctime_ns;
}

SyncStatus SharedStatusReader::status(double now) {
    refresh();
    return sync_status_of(outcome_, now);
}

std::string SharedStatusReader::stored_last_err() {
    refresh();
    return outcome_.last_err.value_or("");
}

}  // namespace lumvale

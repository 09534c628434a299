/*
 * Finds a synced folder's root and keeps its settings, state and lock file in one folder below it.
 * Saving and locking first make sure that folder exists. A pass marks its start and end in the
 * state through _mark_sync_active, and sync_status turns those marks into what is shown. Settings
 * that are not a JSON object raise an error, while a state that cannot be read gives the default
 * one.
 */
#include "engine/store.h"

#include "engine/state_outcome.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/errors.h"
#include "base/json_file.h"
#include "base/owner_only.h"
#include "engine/pass_stamp.h"
#include "engine/paths.h"
#include "platform/fd_lock.h"

namespace fs = std::filesystem;

namespace lumvale {

namespace {

// The home folder of the account `name`; nothing when there is no such account.
std::optional<std::string> home_of(const std::string& name) {
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir) {
        return std::nullopt;
    }
    // pw_dir points into `buf`, so the text is copied before the buffer goes away.
    return std::string(found->pw_dir);
}

}  // namespace

fs::path expand_user_path(const std::string& path) {
    std::string p = path;
    if (!p.empty() && p[0] == '~') {
        const std::size_t slash = p.find('/');
        // For "~web/x" the slash is at 4, so the name is the 3 characters after the tilde and the
        // rest is "/x". With no slash, the whole remainder is the name.
        const std::string user = p.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        const std::string rest = slash == std::string::npos ? "" : p.substr(slash);
        if (user.empty()) {
            const char* home = std::getenv("HOME");
            p = std::string(home ? home : "") + rest;
        } else if (std::optional<std::string> home = home_of(user)) {
            p = *home + rest;
        }
        // "~name" of an account that does not exist stays a folder of that name.
    }
    // A relative path is taken from the current directory. ".." is removed by text alone, without
    // following symbolic links.
    return fs::absolute(fs::path(p)).lexically_normal();
}

Store::Store(const std::string& root)
    : root_(expand_user_path(root)),
      dir_(root_ / CONF_DIR),
      conf_path_(dir_ / "config.json"),
      state_path_(dir_ / "state.json") {
    // lexically_normal leaves a trailing separator on "dir/"; drop it.
    if (root_.has_relative_path() && root_.filename().empty()) {
        // The other paths were built from the root with its separator, so they are made again from
        // the new one.
        root_ = root_.parent_path();
        dir_ = root_ / CONF_DIR;
        conf_path_ = dir_ / "config.json";
        state_path_ = dir_ / "state.json";
    }
}

nlohmann::json Store::load_conf() const {
    nlohmann::json conf = read_json_file(conf_path_);
    if (!conf.is_object()) throw BadJson(conf_path_.string() + ": not a JSON object");
    return conf;
}

void Store::ensure_dir() const { ensure_owner_only_folder(dir_); }

void Store::save_conf(const nlohmann::json& conf) const {
    ensure_dir();
    write_json_file(conf_path_, conf, 2, {.temp_prefix = ".config-", .owner_only = true});
}

// The default state has no base records, so after a failed read the files count as never synced.
SyncState Store::load_state() const {
    try {
        SyncState s = parse_state_file(state_path_);
        adopt_pass_stamp(s, file_mtime(state_path_));
        return s;
    } catch (...) {
        return SyncState{};
    }
}

// The file's time is set last, since writing the content would replace it.
void Store::save_state(const SyncState& state) const {
    ensure_dir();
    // Written as it is made: at a million files the text is some 140 MB.
    atomic_write_pieces(state_path_, [&state](const PieceSink& put) { write_state(state, put); },
                        {.temp_prefix = std::string(STATE_TEMP_PREFIX), .owner_only = true});
    // The file's time is the end of the last pass it records (pass_stamp.h);
    // failing to set it only shows the write's own time.
    if (auto stamp = pass_stamp_of(state)) set_file_mtime(state_path_, *stamp);
}

std::optional<fs::path> find_root_from(const std::string& explicit_root, const fs::path& start) {
    // A root given by the caller is only normalised, not checked for a settings folder; only the
    // search below looks for one.
    if (!explicit_root.empty()) return Store(explicit_root).root();
    fs::path cur = fs::absolute(start).lexically_normal();
    // For "/a/b/" parent_path gives "/a/b", so this drops the separator and the root found has the
    // same form as Store's.
    if (cur.has_relative_path() && cur.filename().empty()) cur = cur.parent_path();
    for (;;) {
        // With an error code, a folder that cannot be examined counts as no match and the walk
        // goes on upward.
        std::error_code ec;
        if (fs::is_directory(cur / CONF_DIR, ec)) return cur;
        fs::path parent = cur.parent_path();
        // The top folder is its own parent, which ends the walk.
        if (parent == cur) return std::nullopt;
        cur = parent;
    }
}

SyncLock::~SyncLock() { release(); }

// May be called more than once: the descriptor becomes -1, so the destructor does nothing after an
// explicit release. The lock file stays on disk; deleting it could let two processes hold locks on
// different files of the same name.
void SyncLock::release() {
    if (fd_ < 0) return;
    platform::lock_fd(fd_, platform::FdLock::unlock);
    ::close(fd_);
    fd_ = -1;
}

// Does not wait: nothing is returned when the lock is held elsewhere, and other failures throw.
// The returned object owns the descriptor, so the lock lasts as long as that object does.
std::optional<SyncLock> _acquire_sync_lock(const Store& store) {
    store.ensure_dir();
    fs::path lock_path = store.dir() / "sync.lock";
    int fd = open_owner_only_file(lock_path, O_WRONLY | O_TRUNC);
    if (fd < 0) throw_io_error("open", lock_path.string(), errno);
    if (int err = platform::lock_fd(fd, platform::FdLock::exclusive_now); err != 0) {
        ::close(fd);
        if (err == EWOULDBLOCK) return std::nullopt;
        throw_io_error("lock", lock_path.string(), err);
    }
    return SyncLock(fd);
}

void _mark_sync_active(const Store& store, bool active, const Clock& clock) {
    // The full state is needed because saving rewrites the whole file; an outcome read here would
    // erase the base records.
    SyncState state = store.load_state();
    _mark_sync_active(store, state, active, clock);
}

// `state` is changed even when the save fails, so the caller's copy has the mark either way.
void _mark_sync_active(const Store& store, SyncState& state, bool active, const Clock& clock) {
    try {
        if (active) {
            state.sync_active = clock.now();
        } else {
            state.sync_active = 0;
            state.last_sync_ts = clock.now();
        }
        store.save_state(state);
    } catch (...) {
        // A marker that cannot be written only affects what other processes show.
    }
}

nlohmann::json to_json_value(const SyncStatus& s) {
    nlohmann::json j = {{"state", s.state}, {"last_ok", s.last_ok}, {"last_err", s.last_err}};
    if (s.last_sync) j["last_sync"] = *s.last_sync;
    return j;
}

SyncStatus sync_status_of(const SyncState& st, double now) {
    SyncStatus s;
    // A start mark counts only for SYNC_ACTIVE_STALE, so one left behind by a pass that never
    // cleared it does not show as syncing forever.
    if (st.sync_active != 0 && now - st.sync_active < SYNC_ACTIVE_STALE) {
        s.state = "syncing";
    } else if ((st.last_sync_ts && *st.last_sync_ts != 0) || st.last_ok.has_value()) {
        s.state = "idle";
    } else {
        s.state = "never";
    }
    s.last_sync = st.last_sync_ts;
    s.last_ok = st.last_ok.value_or(true);
    s.last_err = st.last_err.value_or("");
    return s;
}

SyncStatus sync_status(const Store& store, const Clock& clock) {
    // Only the outcome: the base records are not needed for a status.
    return sync_status_of(load_state_outcome(store), clock.now());
}

}  // namespace lumvale

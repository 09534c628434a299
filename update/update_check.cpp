/*
 * Carries one update check from the preference test to a staged build. The public entry wraps
 * run_check and turns exceptions into log lines, so the steps inside may simply throw. run_check
 * goes from cheap local conditions to the server's catalogue, then to the staging lock, the
 * download and its verification, and calls stage_update last. Nothing reaches staging before both
 * digest and signature have passed. The lock and the download file are scope objects, so an early
 * return or an exception releases them too.
 */
#include "update/update_check.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "app/conf/app_conf.h"
#include "base/json_file.h"
#include "diag/log.h"
#include "engine/paths.h"
#include "engine/store.h"
#include "engine/transfer_file.h"
#include "update/applying_flag.h"
#include "update/install_owner.h"
#include "update/release_entry.h"
#include "update/release_signature.h"
#include "update/stage_build.h"
#include "update/staged_marker.h"
#include "update/update_lock.h"
#include "update/update_status.h"
#include "update/version_order.h"

namespace fs = std::filesystem;

namespace lumvale {

namespace {

// A transfer record younger than this means a sync is moving files now.
constexpr double TRANSFER_FRESH_SECS = 30;

// Goes through unsigned char because std::tolower is undefined for negative values.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

void phase(const UpdatePhaseCallback& on_phase, const char* name, const std::string& version) {
    if (!on_phase) return;
    try {
        on_phase(name, version);
    } catch (...) {
        // The window's progress display must not stop a check.
    }
}

// An empty "lv-update-*.zip" in the temporary folder; IoError when none
// can be made.
fs::path make_download_file(const fs::path& dir) {
    // mkstemps replaces the six X characters in this string, so afterwards `name` is the real
    // path.
    std::string name = (dir / "lv-update-XXXXXX.zip").string();
    // The 4 is the length of ".zip", the suffix to leave alone. The file is created here, which
    // reserves the name until the download fills it.
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) throw_io_error("create download file", name, errno);
    ::close(fd);
    return name;
}

// The download is removed however the check ends, unless staging took it.
struct DownloadFile {
    // An empty path means there is nothing to remove. A file that was already moved away is no
    // error, as remove reports through `ec`.
    fs::path path;
    ~DownloadFile() {
        if (path.empty()) return;
        std::error_code ec;
        fs::remove(path, ec);
    }
};

// The steps of a check. Refusals return, with a log line where someone should know; failures throw
// to check_for_update.
void run_check(const UpdateEnv& env, bool force, const UpdatePhaseCallback& on_phase) {
    // The conditions down to the root check send no request and report no phase, so a watcher sees
    // nothing at all when one of them fails.
    if (update_applying() || !env.frozen) return;
    // `force` skips this preference and nothing else.
    if (!force && !_autoupdate_enabled(env.settings, load_app_conf(env.app_conf))) return;
    if (!env.platform) return;
    const std::string platform = *env.platform;
    if (!self_update_allowed(env.executable, platform)) return;

    const std::string root = conf_root(load_app_conf(env.app_conf));
    if (root.empty()) return;
    Store store(root);
    Api api(store.load_conf(), env.timeouts);

    phase(on_phase, "checking", "");
    const ReleaseLookup offer = release_entry_for(api.latest(), platform, env.app_version);
    // The ordinary outcome of a check, so it ends without a log line.
    if (offer.verdict == ReleaseVerdict::None || offer.verdict == ReleaseVerdict::NotNewer) return;
    const std::string& version = offer.entry.version;
    if (offer.verdict == ReleaseVerdict::Unsigned) {
        log.error("update: refusing unsigned catalog entry for v%s", version);
        return;
    }
    const std::string& signature = offer.entry.signature;
    const std::string& sha256 = offer.entry.sha256;
    // Offered 3.18.0 with 3.18.0 staged stops here; offered 3.19.0 goes on and stages the newer
    // build.
    if (auto staged = _read_staged_update(env.paths, env.app_version);
        staged && !version_newer(version, staged->version)) {
        return;
    }
    const double now = (env.clock ? *env.clock : system_clock()).now();
    if (sync_transferring(store.root(), now)) {
        log.warning("update: v%s available, deferring download (sync in progress)", version);
        phase(on_phase, "busy", version);
        return;
    }

    // Held until this function returns, so it covers download, verification and staging.
    // `download` is declared later and is therefore removed while the lock is still held.
    UpdateLockHold lock(env.paths.update_lock);
    if (!lock.held()) {
        // The other process is staging this build: nothing to log, but a
        // check someone watches learns it is under way.
        phase(on_phase, "busy", version);
        return;
    }
    const std::string& path = offer.entry.path;
    // Checked before the path is used for a request, so a path that names another host causes no
    // download.
    if (!server_relative_path(path)) throw RequestError("release path is not server-relative: " + path);
    log.warning("update: server has v%s (running v%s) \u2014 downloading in background", version, env.app_version);
    phase(on_phase, "downloading", version);
    DownloadFile download{make_download_file(env.temp_dir)};
    api.download_release(path, download.path);

    phase(on_phase, "verifying", version);
    const std::string digest = sha256_file(download.path);
    // The catalogue may write its digest in capitals; lowering it keeps that from counting as a
    // mismatch.
    if (digest != lower(sha256)) {
        log.error("update: SHA-256 mismatch \u2014 refusing to stage");
        return;
    }
    // The configured key wins and the environment variable fills in when it is empty. With
    // neither, verification gets an empty key and the build is refused.
    std::string key = env.settings.pubkey;
    if (key.empty()) key = process_env("LUMVALE_UPDATE_PUBKEY").value_or("");
    // Verifies over the digest computed from the downloaded file, which ties the signature to
    // these bytes.
    if (!verify_release_signature(digest, signature, key)) {
        log.error("update: signature missing or invalid \u2014 refusing to stage");
        return;
    }
    stage_update(platform, download.path, version, env);
}

}  // namespace

// Needs an "active" that is a real boolean true and a numeric "ts"; a missing field or another
// type counts as no transfer.
bool sync_transferring(const fs::path& root, double now) {
    try {
        const auto record = read_json_file(transfer_path_root(root));
        if (!record.is_object()) return false;
        auto active = record.find("active");
        auto ts = record.find("ts");
        if (active == record.end() || !active->is_boolean() || !active->get<bool>()) return false;
        if (ts == record.end() || !ts->is_number()) return false;
        // With the 30 second limit, a record 29 seconds old is fresh and one exactly 30 seconds
        // old is not.
        return now - ts->get<double>() < TRANSFER_FRESH_SECS;
    } catch (...) {
        return false;  // an unreadable record does not stop the check
    }
}

void check_for_update(const UpdateEnv& env, bool force, const UpdatePhaseCallback& on_phase) {
    try {
        run_check(env, force, on_phase);
    } catch (const std::exception& e) {
        log.warning("update check/stage failed: %s", e.what());
    } catch (...) {
        log.warning("update check/stage failed: %s", "an unknown failure");
    }
}

void check_for_update(bool force, const UpdatePhaseCallback& on_phase) {
    check_for_update(process_update_env(), force, on_phase);
}

}  // namespace lumvale

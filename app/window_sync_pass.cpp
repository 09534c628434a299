#include "app/window_sync_pass.h"

#include <exception>
#include <mutex>

#include "app/known_folders.h"
#include "diag/log.h"
#include "engine/sync_pass.h"

namespace lumvale {
namespace {

std::mutex& step_mutex() {
    static std::mutex m;
    return m;
}

// The window's passes back up the known folders unless told otherwise.
KnownFolderBackupStep& step_slot() {
    static KnownFolderBackupStep step = known_folders::backup_step;
    return step;
}

KnownFolderBackupStep current_step() {
    std::lock_guard<std::mutex> lock(step_mutex());
    return step_slot();
}

void run_backup_step(const nlohmann::json& conf, const std::filesystem::path& root) {
    KnownFolderBackupStep step = current_step();
    if (!step) return;
    try {
        step(conf, root, backup_name(conf, host_name()));
    } catch (const std::exception& e) {
        log.warning("backup: skipped before sync: %s", e.what());
    } catch (...) {
        log.warning("backup: skipped before sync: unknown failure");
    }
}

}  // namespace

void set_known_folder_backup_step(KnownFolderBackupStep step) {
    std::lock_guard<std::mutex> lock(step_mutex());
    step_slot() = std::move(step);
}

std::string backup_name(const nlohmann::json& conf, const std::string& host) {
    if (conf.is_object()) {
        auto it = conf.find("machine_name");
        if (it != conf.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
    }
    const std::string short_host = host.substr(0, host.find('.'));
    return short_host.empty() ? "This PC" : short_host;
}

void _sync_bg(const Store& store, const nlohmann::json& conf, const WorkPost& post) {
    run_backup_step(conf, store.root());
    nlohmann::json result;
    try {
        SyncOptions options;
        options.quiet = true;
        // Called from the engine's workers: it only hands the record over.
        options.progress = [&post](const nlohmann::json& record) { post("progress", record); };
        do_sync(store, options);
        result = nlohmann::json::array({true, nullptr});
    } catch (const std::exception& e) {
        log.warning("sync: window pass failed: %s", e.what());
        result = nlohmann::json::array({false, e.what()});
    } catch (...) {
        log.warning("sync: window pass failed: unknown failure");
        result = nlohmann::json::array({false, "unknown failure"});
    }
    try {
        post("result", std::move(result));
    } catch (...) {
        // A queue that cannot take the result leaves the view waiting for
        // the next schedule; there is nobody to tell from here.
    }
}

}  // namespace lumvale

// The body of the main view's sync thread: an optional known-folder backup
// step, then one quiet pass of the engine whose progress records and
// outcome go to the view's work queue as "progress" and "result" messages.
//
// Threading: runs on a background thread and touches no widget; `post` must
// be safe from any thread (the engine calls it from its workers).
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/store.h"

namespace lumvale {

// Posts one work queue message.
using WorkPost = std::function<void(const std::string& kind, nlohmann::json payload)>;

// The known-folder backup as the sync thread calls it: given the view's
// configuration, the sync root and this computer's backup name, it decides
// itself whether a backup is due, runs it and touches its marker. Whatever
// it throws is ignored: a backup never stops a sync.
using KnownFolderBackupStep =
    std::function<void(const nlohmann::json& conf, const std::filesystem::path& root, const std::string& name)>;

// Installs the step for every later sync thread of this process. The
// default is known_folders::backup_step; an empty function skips the step.
void set_known_folder_backup_step(KnownFolderBackupStep step);

// This computer's backup folder name: the configuration's `machine_name`,
// else `host` up to its first ".", else "This PC".
std::string backup_name(const nlohmann::json& conf, const std::string& host);

// One sync of the view: the backup step, then do_sync on `store` quietly,
// posting every progress record as "progress", then "result" with
// [true, null] when the pass returned or [false, "failure text"]. Never throws.
void _sync_bg(const Store& store, const nlohmann::json& conf, const WorkPost& post);

}  // namespace lumvale

// Everything the server keeps, opened on one data folder. The HTTP routes
// and the admin commands work through the same pieces, so what an admin
// command changes is what the next request sees.
#pragma once

#include <memory>
#include <optional>

#include "base/clock.h"
#include "server/accounts.h"
#include "server/blob_store.h"
#include "server/data_dir.h"
#include "server/file_tree.h"
#include "server/intake.h"
#include "server/keys.h"
#include "server/login_throttle.h"
#include "server/manifest_cache.h"
#include "server/releases.h"
#include "server/settings.h"
#include "server/sqlite_db.h"

namespace lumvale::server {

struct ServiceOptions {
    // fsync blobs and every commit: survives a power loss, not only a
    // killed server (which the default already survives).
    bool durable = false;
};

class Services {
public:
    Services(const std::filesystem::path& data_dir, Clock& clock, const ServiceOptions& options = {});

    DataDir dir;
    Clock& clock;
    DbPool db;
    BlobStore blobs;
    Accounts accounts;
    FileTree tree;
    Settings settings;
    Releases releases;
    Intake intake;
    ManifestCache manifests;
    LoginThrottle login_throttle;

    // Loaded (or generated) on first use; not thread-safe, so the server
    // loads the diagnostics key before it starts its request threads.
    const DiagKey& diag_key();
    const ReleaseKey& release_key();

private:
    std::optional<DiagKey> diag_key_;
    std::optional<ReleaseKey> release_key_;
};

}  // namespace lumvale::server

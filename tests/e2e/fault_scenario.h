// Shared pieces of the fault scenarios: a device syncing in this process,
// snapshots of its folder, state and the server, and the checks every
// faulted pass must satisfy.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "base/json_file.h"
#include "engine/api.h"
#include "engine/paths.h"
#include "engine/sync_pass.h"
#include "tests/support/devserver.h"
#include "tests/support/test_dir.h"

namespace lumvale::scenario {

namespace fs = std::filesystem;

// relpath -> content of every file below root, the state folder left out.
inline std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
        std::string rel = fs::relative(it->path(), root).generic_string();
        if (rel == ".lumvale") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) out[rel] = read_file_text(it->path());
    }
    return out;
}

// Download temporaries left anywhere below root.
inline std::vector<std::string> temporaries(const fs::path& root) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        if (e.path().filename().string().rfind(DOWNLOAD_TEMP_PREFIX, 0) == 0) out.push_back(e.path().string());
    }
    return out;
}

// relpath -> sha256 of the server's live entries, asked directly (no proxy).
inline std::map<std::string, std::string> server_files(const DevServer& server) {
    Api api(nlohmann::json{{"server", server.url()}, {"token", server.admin_token()}});
    std::map<std::string, std::string> out;
    for (const auto& e : api.manifest_records().files) {
        if (e.live()) out[e.path] = e.sha256.hex();
    }
    return out;
}

inline std::map<std::string, std::string> hashes_of(const std::map<std::string, std::string>& tree) {
    std::map<std::string, std::string> out;
    for (const auto& [p, content] : tree) out[p] = sha256_hex(content);
    return out;
}

inline std::map<std::string, std::string> base_hashes(const Store& store) {
    std::map<std::string, std::string> out;
    for (const auto& [p, rec] : store.load_state().files) out[p] = rec.sha256.hex();
    return out;
}

// One computer: a sync root whose configuration names `url` (the proxy).
// A new device of the seeded user, linked over HTTP; gives its token.
inline std::string token_for(const DevServer& s, const std::string& machine) {
    return s.link_device(DevServer::USER_EMAIL, DevServer::USER_PASSWORD, machine);
}

struct Device {
    TestDir dir;
    Store store;
    SyncOptions options;

    Device(const std::string& url, const std::string& token) : store(dir.path().string()) {
        store.save_conf(nlohmann::json{{"server", url}, {"token", token}});
        options.quiet = true;
        options.workers = 4;
    }
    // One pass; gives the error text, "" when the pass did not fail.
    std::string sync() {
        try {
            do_sync(store, options);
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    fs::path path(const std::string& rel) const { return dir.path() / rel; }
    void write(const std::string& rel, const std::string& body) const { dir.write(rel, body); }
    std::map<std::string, std::string> tree() const { return tree_of(dir.path()); }
};

// What a device held before a faulted pass.
struct Before {
    std::map<std::string, std::string> tree;
    std::map<std::string, std::string> bases;
};

inline Before snapshot(const Device& d) { return {d.tree(), base_hashes(d.store)}; }

// The promises of a pass that met faults:
//  - a base record it wrote names bytes both this computer and the server
//    hold for that path (never bytes it did not fully get or send);
//  - every content the folder held before is still in the folder, or the
//    server holds it live, or it was synced unchanged (replaced or deleted
//    from elsewhere: the server keeps it in its history or trash);
//  - every file in the folder is content it held before or content the
//    server holds: nothing half-transferred;
//  - no download temporary is left.
inline void expect_faulted_pass_sound(const Device& d, const DevServer& server, const Before& before,
                                      const std::string& label) {
    SCOPED_TRACE(label);
    auto tree = d.tree();
    auto local = hashes_of(tree);
    auto remote = server_files(server);
    std::set<std::string> remote_shas;
    for (const auto& [p, sha] : remote) remote_shas.insert(sha);
    std::set<std::string> local_shas;
    for (const auto& [p, sha] : local) local_shas.insert(sha);
    auto before_local = hashes_of(before.tree);
    std::set<std::string> before_shas;
    for (const auto& [p, sha] : before_local) before_shas.insert(sha);

    for (const auto& [p, sha] : base_hashes(d.store)) {
        auto was = before.bases.find(p);
        if (was != before.bases.end() && was->second == sha) continue;
        EXPECT_EQ(remote.count(p) ? remote[p] : "(none)", sha) << "new base record of " << p
                                                               << " names bytes the server does not hold";
        EXPECT_EQ(local.count(p) ? local[p] : "(none)", sha) << "new base record of " << p
                                                             << " names bytes this folder does not hold";
    }
    for (const auto& [p, sha] : before_local) {
        // A synced, unchanged file may go with a deletion from elsewhere: its
        // bytes stay in the server's trash.
        auto base = before.bases.find(p);
        bool synced = base != before.bases.end() && base->second == sha;
        EXPECT_TRUE(local_shas.count(sha) || remote_shas.count(sha) || synced) << "the content of " << p
                                                                               << " was lost";
    }
    for (const auto& [p, sha] : local) {
        EXPECT_TRUE(before_shas.count(sha) || remote_shas.count(sha)) << p << " holds bytes nobody wrote";
    }
    EXPECT_EQ(temporaries(d.dir.path()), std::vector<std::string>{});
}

// Syncs until a pass plans nothing (at most `passes`), then checks the folder
// and its base records agree with the server and the folder is up to date.
inline void expect_converges(Device& d, const DevServer& server, const std::string& label, int passes = 4) {
    SCOPED_TRACE(label);
    std::string err;
    bool quiet = false;
    for (int i = 0; i < passes && !quiet; ++i) {
        err = d.sync();
        ASSERT_EQ(err, "") << "pass " << i;
        try {
            SyncOptions dry = d.options;
            dry.dry_run = true;
            quiet = do_sync(d.store, dry).empty();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            return;
        }
    }
    EXPECT_TRUE(quiet) << "still planning changes after " << passes << " passes";
    auto remote = server_files(server);
    EXPECT_EQ(hashes_of(d.tree()), remote);
    EXPECT_EQ(base_hashes(d.store), remote);
    SyncStatus st = sync_status(d.store);
    EXPECT_TRUE(st.last_ok) << st.last_err;
    EXPECT_EQ(temporaries(d.dir.path()), std::vector<std::string>{});
}

}  // namespace lumvale::scenario

/*
 * Collects the hashes found in sync roots until the blob store has them, and reports those that
 * neither the store nor a given root still holds.
 */
#include "tests/e2e/version_ledger.h"

#include "tests/support/tree_snapshot.h"

namespace fs = std::filesystem;

namespace lumvale {

void VersionLedger::note(const fs::path& root) {
    for (const auto& [path, sha] : tree_snapshot(root, TreeValue::sha256, Stamps::keep)) {
        if (!on_server(sha)) pending_.insert(sha);
    }
}

bool VersionLedger::on_server(const std::string& sha256) const {
    std::error_code ec;
    // Blobs lie in a folder named by the hash's first two characters: "abcd" is sought at ab/abcd.
    // With ec a failed lookup counts as absent instead of throwing.
    return sha256.size() > 2 && fs::is_regular_file(blobs_ / sha256.substr(0, 2) / sha256, ec);
}

std::vector<std::string> VersionLedger::missing(const std::vector<fs::path>& roots) {
    std::set<std::string> held;
    for (const auto& root : roots) {
        for (const auto& [path, sha] : tree_snapshot(root, TreeValue::sha256, Stamps::keep)) held.insert(sha);
    }
    std::vector<std::string> out;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (on_server(*it)) {
            ++settled_;
            it = pending_.erase(it);
            continue;
        }
        if (!held.count(*it)) out.push_back(*it);
        ++it;
    }
    return out;
}

}  // namespace lumvale

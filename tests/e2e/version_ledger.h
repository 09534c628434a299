// The promise "no version is ever lost", checked from outside: every content
// hash a sync root held when a pass started must afterwards be in the
// server's blob store (blobs are never removed, so live files and the trash
// are both there) or still in some sync root (a file, a conflict copy or a
// local copy).
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace lumvale {

class VersionLedger {
public:
    explicit VersionLedger(std::filesystem::path blobs_dir) : blobs_(std::move(blobs_dir)) {}

    // Records every version the root holds now (before a pass).
    void note(const std::filesystem::path& root);
    // The user threw this version away himself (overwrote or deleted it):
    // no pass owes it anything any more.
    void discarded(const std::string& sha256) { pending_.erase(sha256); }

    // Versions recorded but found neither on the server nor in any of the
    // roots. Versions found on the server are settled for good.
    std::vector<std::string> missing(const std::vector<std::filesystem::path>& roots);

    bool on_server(const std::string& sha256) const;
    std::size_t settled() const { return settled_; }

private:
    std::filesystem::path blobs_;
    std::set<std::string> pending_;  // noted, not yet seen on the server
    std::size_t settled_ = 0;
};

}  // namespace lumvale

// The layout of the server's data folder, shared by `serve` and the admin
// commands (which may run while the server does):
//
//   meta.db (+ -wal, -shm)   SQLite metadata
//   blobs/xx/<sha256>        file contents and release artefacts
//   tmp/                     uploads in flight
//   reports/<device>/<id>.json  diagnostic reports as received
//   release-key.pem          Ed25519 release-signing key (owner-only)
//   diag-key.pem             RSA key devices seal their logs under (owner-only)
#pragma once

#include <filesystem>

namespace lumvale::server {

struct DataDir {
    // Creates the folder and its subfolders when missing.
    explicit DataDir(std::filesystem::path root);

    std::filesystem::path root;
    std::filesystem::path db() const { return root / "meta.db"; }
    std::filesystem::path blobs() const { return root / "blobs"; }
    std::filesystem::path tmp() const { return root / "tmp"; }
    std::filesystem::path reports() const { return root / "reports"; }
    std::filesystem::path release_key() const { return root / "release-key.pem"; }
    std::filesystem::path diag_key() const { return root / "diag-key.pem"; }
};

}  // namespace lumvale::server

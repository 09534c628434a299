// This platform's entry of the server's release catalogue (the answer of
// GET /api/v1/latest): whether it offers a build newer than the running
// one, and whether that offer is signed well enough to download.
//
// Pure; safe on any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace lumvale {

struct ReleaseEntry {
    std::string version;
    std::string signature;  // standard base64 of the Ed25519 signature
    std::string sha256;     // hexadecimal digest of the artefact, as published
    std::string path;       // where the artefact is downloaded from
};

enum class ReleaseVerdict {
    None,      // no entry for this platform, or not an object
    NotNewer,  // its version does not order after the running one
    Unsigned,  // newer, but "signed" is not true or the signature or digest is missing
    Offered,   // newer and signed: worth downloading
};

struct ReleaseLookup {
    ReleaseVerdict verdict = ReleaseVerdict::None;
    ReleaseEntry entry;  // the fields read (texts that are not strings read as empty)
};

// Reads `latest[platform]` against `running_version`. Never throws.
ReleaseLookup release_entry_for(const nlohmann::json& latest, std::string_view platform,
                                std::string_view running_version);

// The download goes to the catalogue's own server only: a path that is not
// server-relative ("/...") could name another host after the base address.
bool server_relative_path(std::string_view path);

}  // namespace lumvale

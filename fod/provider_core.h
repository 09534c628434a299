// The platform-neutral heart of files on demand: the tree from a fresh
// manifest, ranged reads, and hydration of one file in 1 MiB ranges,
// verified with SHA-256 while the bytes stream and moved into place in one
// rename.
//
// The core has no network or platform code of its own: the manifest, the
// ranged reader and the uploader are functions handed in at construction
// (fod_start.h wires them to the engine's Api), so it builds and runs
// anywhere. It keeps no state between calls, so any number of threads may
// use one core at once as long as the injected functions allow it. Two
// hydrations to the same destination at once would share one temporary
// file: callers must not start them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fod/provider_item.h"

namespace lumvale::fod {

inline constexpr std::int64_t CHUNK = 1048576;
// Suffix of the partial file beside a hydration's destination.
inline constexpr const char* HYDRATE_SUFFIX = ".lvhydrate";

using ManifestFn = std::function<nlohmann::json()>;
// (provider path, start, length) -> bytes; fewer than asked is allowed, none
// means nothing could be read.
using RangeFn = std::function<std::string(const std::string& path, std::int64_t start, std::int64_t length)>;
using UploadFn = std::function<nlohmann::json(const std::string& path, const std::filesystem::path& local_src)>;
// (bytes written so far, expected size) after every chunk.
using ProgressFn = std::function<void(std::int64_t done, std::int64_t total)>;

struct HydrateOptions {
    ProgressFn progress;
    bool verify = true;         // compare the SHA-256 with the item's when it has one
    bool resume = false;        // re-hash an existing partial file and go on from its end
    bool keep_partial = false;  // keep the partial file when the call fails
};

class ProviderCore {
public:
    ProviderCore(ManifestFn manifest_fn, RangeFn fetch_range, UploadFn upload_fn = {});

    // A fresh manifest each call, made into the tree.
    std::vector<ProviderItem> list_items() const;
    // The manifest exactly as the manifest function gave it (tombstones,
    // revisions and "max_rev" included).
    nlohmann::json raw_manifest() const;

    std::string read_range(const ProviderItem& item, std::int64_t start, std::int64_t length) const;
    std::string read_range(const std::string& path, std::int64_t start, std::int64_t length) const;

    // Downloads `item` to `dest` and gives the bytes written. The bytes go
    // to dest + ".lvhydrate" first; dest is only ever written by the final
    // rename. HydrationError: "cannot hydrate a directory: %s", "short read
    // at %d for %s", "hash mismatch for %s", "size mismatch for %s (%d !=
    // %d)" (the hash is checked before the size). Failures of the ranged
    // reader and of the file system pass through unchanged. On any failure
    // the partial file is removed unless keep_partial.
    std::int64_t hydrate_to_file(const ProviderItem& item, const std::filesystem::path& dest,
                                 const HydrateOptions& options = {}) const;

    // Hands a locally edited file to the uploader; std::logic_error "no
    // upload_fn wired into the provider core" without one.
    nlohmann::json upload_edit(const std::string& path, const std::filesystem::path& local_src) const;

private:
    ManifestFn manifest_fn_;
    RangeFn fetch_range_;
    UploadFn upload_fn_;
};

}  // namespace lumvale::fod

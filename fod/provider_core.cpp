#include "fod/provider_core.h"

#include <fmt/printf.h>
#include <memory>
#include <stdexcept>

#include "base/errors.h"
#include "engine/sha256_stream.h"
#include "platform/file_handle.h"

namespace lumvale::fod {

namespace fs = std::filesystem;

namespace {

// Feeds the partial file's bytes into the digest, CHUNK at a time; gives their count.
std::int64_t rehash(const fs::path& part, Sha256Stream& digest) {
    platform::FileHandle in(part, platform::FileHandle::Mode::read);
    std::string block(static_cast<std::size_t>(CHUNK), '\0');
    std::int64_t count = 0;
    for (;;) {
        const std::size_t n = in.read_some(block.data(), block.size());
        if (n == 0) break;
        digest.add(std::string_view(block.data(), n));
        count += static_cast<std::int64_t>(n);
    }
    return count;
}

}  // namespace

ProviderCore::ProviderCore(ManifestFn manifest_fn, RangeFn fetch_range, UploadFn upload_fn)
    : manifest_fn_(std::move(manifest_fn)), fetch_range_(std::move(fetch_range)), upload_fn_(std::move(upload_fn)) {}

std::vector<ProviderItem> ProviderCore::list_items() const { return items_from_manifest(manifest_fn_()); }

nlohmann::json ProviderCore::raw_manifest() const { return manifest_fn_(); }

std::string ProviderCore::read_range(const ProviderItem& item, std::int64_t start, std::int64_t length) const {
    return read_range(item.path, start, length);
}

std::string ProviderCore::read_range(const std::string& path, std::int64_t start, std::int64_t length) const {
    return fetch_range_(path, start, length);
}

std::int64_t ProviderCore::hydrate_to_file(const ProviderItem& item, const fs::path& dest,
                                           const HydrateOptions& options) const {
    if (item.is_dir) throw HydrationError(fmt::sprintf("cannot hydrate a directory: %s", item.path));
    // Appended to the native name: a round trip through narrow text could
    // change a name that is not ASCII on Windows.
    fs::path part = dest;
    part += HYDRATE_SUFFIX;
    bool placed = false;
    // Whatever happens before the rename, the partial file goes unless the
    // caller keeps it for a resumed attempt.
    struct Cleanup {
        const fs::path& part;
        const bool& placed;
        bool keep;
        ~Cleanup() {
            if (placed || keep) return;
            std::error_code ec;
            fs::remove(part, ec);
        }
    } cleanup{part, placed, options.keep_partial};

    auto digest = std::make_unique<Sha256Stream>();
    std::int64_t count = 0;
    const fs::path folder = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec && !fs::is_directory(folder)) throw_io_error("mkdir", folder.string(), ec.value());

    if (options.resume && fs::exists(part)) {
        count = rehash(part, *digest);
        if (count > item.size) {
            // Longer than the file can be: not a prefix of it.
            digest = std::make_unique<Sha256Stream>();
            count = 0;
        }
    }

    platform::FileHandle out(part, count > 0 ? platform::FileHandle::Mode::update : platform::FileHandle::Mode::create);
    // A partial file longer than what was kept must not keep its tail.
    out.truncate_at(count);

    std::int64_t pos = count;
    while (pos < item.size) {
        const std::int64_t want = std::min(CHUNK, item.size - pos);
        std::string bytes = fetch_range_(item.path, pos, want);
        if (bytes.empty()) throw HydrationError(fmt::sprintf("short read at %d for %s", pos, item.path));
        out.write_all(bytes);
        digest->add(bytes);
        pos += static_cast<std::int64_t>(bytes.size());
        count += static_cast<std::int64_t>(bytes.size());
        if (options.progress) options.progress(count, item.size);
    }
    out.close();

    if (options.verify && !item.sha256.empty()) {
        if (digest->hex() != item.sha256) throw HydrationError(fmt::sprintf("hash mismatch for %s", item.path));
    }
    if (count != item.size) {
        throw HydrationError(fmt::sprintf("size mismatch for %s (%d != %d)", item.path, count, item.size));
    }
    // No fsync: a hydrated file is a cache of the server's copy, fetched
    // again if a crash loses it; the rename alone keeps readers from ever
    // seeing half a file.
    platform::replace_file(part, dest);
    placed = true;
    return count;
}

nlohmann::json ProviderCore::upload_edit(const std::string& path, const fs::path& local_src) const {
    if (!upload_fn_) throw std::logic_error("no upload_fn wired into the provider core");
    return upload_fn_(path, local_src);
}

}  // namespace lumvale::fod

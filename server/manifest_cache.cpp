/*
 * Keeps recent manifest answers in a small list ordered by use and compresses them on demand. A
 * caller tries find with the current listing version, calls keep with freshly built JSON on a
 * miss, and passes the answer to gzip_of if the client takes gzip. Answers are shared pointers, so
 * one dropped from the list stays valid for a request still sending it. List and compression have
 * separate mutexes, so a slow compression does not hold up lookups.
 */
#include "server/manifest_cache.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace lumvale::server {

namespace {

bool same_view(const Access& access, bool is_admin, const Grants& grants) {
    return access.is_admin() == is_admin && access.grants() == grants;
}

}  // namespace

std::shared_ptr<const ManifestCache::Answer> ManifestCache::find(const Access& access, std::int64_t version) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->version != version || !same_view(access, it->is_admin, it->grants)) continue;
        // Moves the hit to the end and the later ones forward, so the front stays the least
        // recently used.
        std::rotate(it, it + 1, entries_.end());
        return entries_.back().answer;
    }
    return nullptr;
}

std::shared_ptr<const ManifestCache::Answer> ManifestCache::keep(const Access& access, std::int64_t version,
                                                                 std::string json) {
    auto answer = std::make_shared<Answer>();
    answer->json = std::move(json);
    std::lock_guard<std::mutex> lock(mutex_);
    // An older answer of the same view is of no further use.
    std::erase_if(entries_, [&](const Entry& e) {
        // A newer entry stays when a slow request brings its older answer late.
        return same_view(access, e.is_admin, e.grants) && e.version <= version;
    });
    if (entries_.size() >= capacity_) entries_.erase(entries_.begin());
    entries_.push_back(Entry{access.is_admin(), access.grants(), version, answer});
    return answer;
}

const std::string& ManifestCache::gzip_of(const std::shared_ptr<const Answer>& answer) {
    std::lock_guard<std::mutex> lock(compress_mutex_);
    // A gzip stream has a header even for empty text, so an empty string means not yet compressed.
    if (answer->gzip.empty()) answer->gzip = gzip_compress(answer->json);
    return answer->gzip;
}

std::string gzip_compress(std::string_view text) {
    if (text.size() > std::numeric_limits<uInt>::max() / 2) throw std::length_error("gzip: text too large");
    z_stream zs{};
    // 15 window bits plus 16: a gzip header and trailer around the deflate data.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("gzip: cannot set up the compressor");
    }
    std::string out;
    // One deflate call does all the work, so the buffer must hold the worst case.
    out.resize(deflateBound(&zs, static_cast<uLong>(text.size())) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    std::size_t produced = out.size() - zs.avail_out;
    // Freed before the check, so the throw below does not leak the compressor's state.
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("gzip: compression did not finish");
    out.resize(produced);
    return out;
}

}  // namespace lumvale::server

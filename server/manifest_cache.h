// The last manifest answers, kept in memory with their gzip form.
//
// A sync pass asks for the whole manifest, and on a large tree building it
// (a walk of every file row with the caller's access rules) and compressing
// it take the server most of a second, while between two passes of a quiet
// folder nothing has changed. An answer is kept per access view (admin flag
// and grants) together with the listing version it was read at, and is
// reused only while that version is still current.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/access.h"

namespace lumvale::server {

class ManifestCache {
public:
    struct Answer {
        std::string json;
        // The same text gzip-compressed; filled on the first request that
        // accepts gzip (under the cache's lock, so at most once).
        mutable std::string gzip;
    };

    explicit ManifestCache(std::size_t views = 8) : capacity_(views) {}

    // The answer kept for `access` at `version`, or null.
    std::shared_ptr<const Answer> find(const Access& access, std::int64_t version);
    // Keeps `json`, read at `version`, as the answer for `access`.
    std::shared_ptr<const Answer> keep(const Access& access, std::int64_t version, std::string json);
    // The gzip form of `answer`, compressed on first use.
    const std::string& gzip_of(const std::shared_ptr<const Answer>& answer);

private:
    struct Entry {
        bool is_admin;
        Grants grants;
        std::int64_t version;
        std::shared_ptr<const Answer> answer;
    };

    std::mutex mutex_;
    std::mutex compress_mutex_;
    std::size_t capacity_;
    std::vector<Entry> entries_;  // most recently used last
};

// `text` in the gzip format (RFC 1952).
std::string gzip_compress(std::string_view text);

}  // namespace lumvale::server

// Content-addressed storage of file contents: blobs/<first two hex digits>/<sha256>.
//
// A blob is written to a temporary file in the store's own tmp folder
// (same file system), hashed while it streams in, and renamed to its final
// name in one step, so a reader or a restarted server sees a whole blob or
// none. Blobs are never removed: every version a path ever had stays
// reachable from the history table (the trash).
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace lumvale::server {

struct BlobInfo {
    std::string sha256;
    std::uint64_t size = 0;
};

class BlobStore {
public:
    // `durable`: fsync every blob and its folder before it counts as stored
    // (survives a power loss; a killed process needs no fsync).
    BlobStore(std::filesystem::path blobs_dir, std::filesystem::path tmp_dir, bool durable);

    std::filesystem::path path_of(std::string_view sha256) const;
    bool has(std::string_view sha256) const;

    // Removes temporary files an interrupted upload left behind.
    void clear_tmp() const;

    // Streams one blob in. Destroying an unfinished writer removes its
    // temporary file.
    class Writer {
    public:
        explicit Writer(const BlobStore& store);
        ~Writer();
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;

        void append(const char* data, std::size_t len);
        std::uint64_t size() const { return size_; }
        // Hashes the rest, stores the blob under its digest (unless an equal
        // blob is already there) and gives its identity.
        BlobInfo finish();

    private:
        void flush();
        void open_tmp();

        const BlobStore& store_;
        struct MdFree {
            void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
        };
        std::unique_ptr<EVP_MD_CTX, MdFree> md_;
        std::string buffer_;
        std::uint64_t size_ = 0;
        int fd_ = -1;
        std::filesystem::path tmp_;
        bool finished_ = false;
    };

    // Stores the content of an existing file (release artefacts).
    BlobInfo put_file(const std::filesystem::path& source) const;

private:
    friend class Writer;
    void place(const std::filesystem::path& tmp, const std::string& sha256) const;

    std::filesystem::path blobs_;
    std::filesystem::path tmp_;
    bool durable_;
};

}  // namespace lumvale::server

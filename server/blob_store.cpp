/*
 * Stores content under the SHA-256 of its own bytes. Writer collects appended data in a buffer,
 * and each full CHUNK is hashed and written to a temporary file; finish() hashes what is left, and
 * only when no blob has that digest does it complete the file and let place() rename it into its
 * folder. put_file() sends a file on disk through the same Writer. A Writer takes its append()
 * calls first and then one finish(), since the digest cannot go on once it is finalised.
 */
#include "server/blob_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/atomic_write.h"
#include "base/errors.h"
#include "engine/paths.h"

namespace fs = std::filesystem;

namespace lumvale::server {

namespace {

void write_all(int fd, const char* data, std::size_t len, const fs::path& path) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_io_error("write", path.string(), errno);
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
}

void fsync_path(const fs::path& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) throw_io_error("open", path.string(), errno);
    int rc = ::fsync(fd);
    // Kept before close(), which may overwrite errno.
    int err = errno;
    ::close(fd);
    if (rc != 0) throw_io_error("fsync", path.string(), err);
}

std::string hex(const unsigned char* d, unsigned int n) {
    static const char digits[] = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (unsigned int i = 0; i < n; ++i) {
        out[2 * i] = digits[d[i] >> 4];
        out[2 * i + 1] = digits[d[i] & 0xF];
    }
    return out;
}

}  // namespace

BlobStore::BlobStore(fs::path blobs_dir, fs::path tmp_dir, bool durable)
    : blobs_(std::move(blobs_dir)), tmp_(std::move(tmp_dir)), durable_(durable) {
    fs::create_directories(blobs_);
    fs::create_directories(tmp_);
}

fs::path BlobStore::path_of(std::string_view sha256) const {
    return blobs_ / std::string(sha256.substr(0, 2)) / std::string(sha256);
}

// Looks only at whether the name exists; the content is not read again, which relies on place()
// putting whole files there.
bool BlobStore::has(std::string_view sha256) const {
    return ::access(path_of(sha256).c_str(), F_OK) == 0;
}

// Empties the folder whatever the names, a running Writer's file included, so it belongs before
// uploads start. A failed removal does not end the loop, because increment() resets ec.
void BlobStore::clear_tmp() const {
    std::error_code ec;
    for (auto it = fs::directory_iterator(tmp_, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        fs::remove(it->path(), ec);
    }
}

void BlobStore::place(const fs::path& tmp, const std::string& sha256) const {
    fs::path target = path_of(sha256);
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        // ENOENT is the normal case for the first blob with these two digits: its folder does not
        // exist yet. An error from creating it shows up in the second rename.
        if (errno != ENOENT) throw_io_error("rename", target.string(), errno);
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (::rename(tmp.c_str(), target.c_str()) != 0) throw_io_error("rename", target.string(), errno);
    }
    if (durable_) fsync_path(target.parent_path(), O_RDONLY | O_DIRECTORY);
}

BlobStore::Writer::Writer(const BlobStore& store) : store_(store), md_(EVP_MD_CTX_new()) {
    if (!md_ || EVP_DigestInit_ex(md_.get(), EVP_sha256(), nullptr) != 1) {
        throw IoError("sha256: cannot set up the digest");
    }
}

BlobStore::Writer::~Writer() {
    if (fd_ >= 0) ::close(fd_);
    if (!tmp_.empty() && !finished_) ::unlink(tmp_.c_str());
}

// CHUNK + 1 bytes flush once and leave one byte for finish().
void BlobStore::Writer::append(const char* data, std::size_t len) {
    if (buffer_.capacity() < CHUNK) buffer_.reserve(CHUNK);
    while (len > 0) {
        std::size_t take = std::min(len, CHUNK - buffer_.size());
        buffer_.append(data, take);
        data += take;
        len -= take;
        size_ += take;
        if (buffer_.size() == CHUNK) flush();
    }
}

void BlobStore::Writer::open_tmp() {
    tmp_ = store_.tmp_ / ("up-" + random_suffix(12));
    fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        int err = errno;
        // With tmp_ empty the destructor will not unlink a name this writer did not create.
        tmp_.clear();
        throw_io_error("create", store_.tmp_.string(), err);
    }
}

void BlobStore::Writer::flush() {
    // Small contents stay in memory until finish(): when an equal blob is
    // already stored nothing touches the disk at all.
    if (buffer_.empty()) return;
    EVP_DigestUpdate(md_.get(), buffer_.data(), buffer_.size());
    if (fd_ < 0) open_tmp();
    write_all(fd_, buffer_.data(), buffer_.size(), tmp_);
    buffer_.clear();
}

BlobInfo BlobStore::Writer::finish() {
    std::string rest;
    rest.swap(buffer_);
    EVP_DigestUpdate(md_.get(), rest.data(), rest.size());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(md_.get(), digest, &n);
    BlobInfo info{hex(digest, n), size_};

    if (store_.has(info.sha256)) {
        // Same bytes already stored; the temporary copy goes (destructor).
        return info;
    }
    // Content shorter than CHUNK, empty included, has no file until here.
    if (fd_ < 0) open_tmp();
    write_all(fd_, rest.data(), rest.size(), tmp_);
    // Synced before the rename, so that after a power loss the final name does not lead to missing
    // data.
    if (store_.durable_ && ::fsync(fd_) != 0) throw_io_error("fsync", tmp_.string(), errno);
    int rc = ::close(fd_);
    // Cleared before the throw, or the destructor would close the descriptor a second time.
    fd_ = -1;
    if (rc != 0) throw_io_error("close", tmp_.string(), errno);
    store_.place(tmp_, info.sha256);
    // Set last: if place() throws, the destructor still removes the temporary file.
    finished_ = true;
    return info;
}

BlobInfo BlobStore::put_file(const fs::path& source) const {
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw_io_error("open", source.string(), errno);
    Writer writer(*this);
    std::string buf(CHUNK, '\0');
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            throw_io_error("read", source.string(), err);
        }
        if (n == 0) break;
        writer.append(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return writer.finish();
}

}  // namespace lumvale::server

/*
 * Turns a stored blob into an HTTP answer. The request's range, or else the whole blob, picks the
 * bytes; the file is opened and the headers are set, then a short answer is read into one string
 * while a longer one is handed to httplib as a callback that reads the file piece by piece. That
 * callback runs after send_blob() has returned, so it shares ownership of the descriptor and the
 * buffer.
 */
#include "server/blob_response.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/errors.h"
#include "engine/paths.h"
#include "server/http_support.h"

namespace lumvale::server {

namespace {

// Small contents go out in one piece with the headers.
constexpr std::uint64_t INLINE_MAX = 64 * 1024;

// Not copyable, as a second copy would close the descriptor twice.
struct OpenFile {
    explicit OpenFile(int f) : fd(f) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() { ::close(fd); }
    int fd;
};

// Reads exactly len bytes or fails. pread may give fewer than asked, so it loops; reaching the end
// of the file early counts as failure.
bool read_at(int fd, char* buf, std::size_t len, std::uint64_t offset) {
    while (len > 0) {
        ssize_t n = ::pread(fd, buf, len, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buf += n;
        len -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace

void send_blob(const httplib::Request& req, httplib::Response& res, const BlobStore& blobs,
               const BlobInfo& blob) {
    auto range = requested_range(req, blob.size);
    std::uint64_t start = range ? range->start : 0;
    std::uint64_t length = range ? range->length : blob.size;

    auto path = blobs.path_of(blob.sha256);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw_io_error("open blob", path.string(), errno);
    auto file = std::make_shared<OpenFile>(fd);

    res.status = range ? 206 : 200;
    res.set_header("ETag", "\"" + blob.sha256 + "\"");
    res.set_header("X-Content-SHA256", blob.sha256);
    res.set_header("Accept-Ranges", "bytes");
    if (range) {
        res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                            std::to_string(start + length - 1) + "/" + std::to_string(blob.size));
    }
    if (length <= INLINE_MAX) {
        std::string body(length, '\0');
        if (!read_at(file->fd, body.data(), body.size(), start)) {
            throw IoError("blob " + blob.sha256 + " is shorter than recorded");
        }
        res.set_content(std::move(body), "application/octet-stream");
        return;
    }
    auto buffer = std::make_shared<std::string>(static_cast<std::size_t>(std::min<std::uint64_t>(length, CHUNK)), '\0');
    res.set_content_provider(
        static_cast<std::size_t>(length), "application/octet-stream",
        [file, buffer, start](std::size_t offset, std::size_t len, httplib::DataSink& sink) {
            std::size_t n = std::min(len, buffer->size());
            // offset counts from the start of the body, not of the file: with a range starting at
            // 1000, offset 500 reads at 1500. Returning false makes httplib give up the answer, as
            // the status has already gone out.
            if (!read_at(file->fd, buffer->data(), n, start + offset)) return false;
            return sink.write(buffer->data(), n);
        });
}

}  // namespace lumvale::server

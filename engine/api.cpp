#include "engine/api.h"

#include "engine/paths.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "base/atomic_write.h"
#include "base/errors.h"
#include "base/json_file.h"
#include "base/json_truth.h"
#include "engine/kill_point.h"
#include "engine/memory_marks.h"
#include "engine/root_dir.h"
#include "engine/sha256_stream.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace lumvale {

namespace {

constexpr const char* JSON_CONTENT = "Content-Type: application/json";

bool has_control_chars(const std::string& text) {
    for (unsigned char ch : text)
        if (ch < 0x20 || ch == 0x7f) return true;
    return false;
}

std::string required_string(const json& conf, const char* key) {
    if (!conf.is_object() || !conf.contains(key))
        throw std::invalid_argument(fmt::format("the folder configuration has no '{}'", key));
    const json& v = conf.at(key);
    if (!v.is_string())
        throw std::invalid_argument(fmt::format("the folder configuration's '{}' is not a string", key));
    return v.get<std::string>();
}

// The answer decoded, or nothing when its body is not JSON.
json try_decode(const HttpResponse& response) {
    return json::parse(response.body, nullptr, false);
}

void write_all(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_io_error("write", path, errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// A file being written that disappears unless it is kept.
class PendingFile {
public:
    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile() { discard(); }

    // Creates a new file; false when the name exists already.
    bool create(const fs::path& path, bool exclusive) {
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
        fd_ = ::open(path.c_str(), flags, 0666);
        if (fd_ < 0) {
            if (exclusive && errno == EEXIST) return false;
            throw_io_error("create", path.string(), errno);
        }
        path_ = path;
        return true;
    }
    bool is_open() const { return fd_ >= 0; }
    void write(std::string_view data) { write_all(fd_, data, path_.string()); }
    void close() {
        int fd = fd_;
        fd_ = -1;
        if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throw_io_error("close", path_.string(), errno);
    }
    // The file stays on disk (under its own name or after a rename).
    void keep() { path_.clear(); }
    const fs::path& path() const { return path_; }

private:
    void discard() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!path_.empty()) ::unlink(path_.c_str());
        path_.clear();
    }

    int fd_ = -1;
    fs::path path_;
};

void create_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw_io_error("create folder", folder.string(), ec.value());
}

}  // namespace

json decode_answer(const HttpResponse& response) {
    try {
        return json::parse(response.body);
    } catch (const json::exception& e) {
        // Not only a syntax error: a number past the range of a double
        // ("1e400") is refused by the parser too.
        std::string why = e.what();
        if (auto pos = why.find("] "); pos != std::string::npos) why = why.substr(pos + 2);
        throw InvalidAnswer(fmt::format("Invalid JSON in the server's answer (status {}: {}) for url: {}",
                                        response.status, why, response.url));
    }
}

void raise_for_status(const HttpResponse& response) {
    if (response.status >= 400 && response.status < 600)
        throw HttpStatusError(response.status, response.reason, response.url, response.body);
}

std::string mtime_text(double mtime) {
    // fmt's shortest round-trip form, which drops ".0" from whole seconds:
    // the fraction is put back so the server always reads a real number.
    std::string text = fmt::format("{}", mtime);
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

Api::Api(const json& conf, ApiTimeouts timeouts) : timeouts_(timeouts) {
    base_ = required_string(conf, "server");
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
    std::string token = required_string(conf, "token");
    if (has_control_chars(token))
        throw std::invalid_argument("the folder configuration's 'token' holds control characters");
    session_ = std::make_shared<HttpSession>(std::vector<std::string>{"Authorization: Bearer " + token});
}

std::string Api::url(const char* endpoint, const std::vector<std::pair<std::string, std::string>>& query) const {
    return base_ + endpoint + query_string(query);
}

HttpResponse Api::send(HttpRequest request) const {
    HttpResponse response = session_->perform(request);
    if (response.url.empty()) response.url = request.url;
    return response;
}

json Api::send_json(HttpRequest request) const {
    HttpResponse response = send(std::move(request));
    raise_for_status(response);
    return decode_answer(response);
}

json Api::ping(double timeout) const {
    HttpRequest r;
    r.url = url("/api/v1/ping");
    r.timeouts = {timeout, timeout};  // and the default speed floor
    return send_json(std::move(r));
}

json Api::manifest() const {
    HttpRequest r;
    r.url = url("/api/v1/manifest");
    r.timeouts = timeouts_.manifest;
    r.accept_compressed = true;
    r.max_body = MAX_DOCUMENT_ANSWER;
    return send_json(std::move(r));
}

Manifest Api::manifest_records(ManifestEntrySink sink) const {
    HttpRequest r;
    r.url = url("/api/v1/manifest");
    r.timeouts = timeouts_.manifest;
    r.accept_compressed = true;
    r.max_body = MAX_DOCUMENT_ANSWER;
    r.bound_streamed_body = true;
    // Read as it arrives: the text (about 170 bytes per entry) is never held whole.
    ManifestReader reader(r.url, std::move(sink));
    r.on_body = [&reader](std::string_view piece) { reader.feed(piece); };
    HttpResponse response = send(std::move(r));
    raise_for_status(response);
    memory_mark("manifest read");
    return reader.finish();
}

json Api::enumerate(const std::string& dir_path) const {
    HttpRequest r;
    r.url = url("/api/v1/enumerate", {{"dir", dir_path}});
    r.timeouts = timeouts_.enumerate;
    r.max_body = MAX_DOCUMENT_ANSWER;
    return send_json(std::move(r));
}

void Api::download(const std::string& relpath, const fs::path& dest, double mtime, RateMeter* meter,
                   RateLimiter* limiter, const std::function<void()>& before_replace) const {
    fs::path folder = dest.parent_path();
    if (folder.empty()) folder = ".";
    create_folder(folder);
    download(relpath, RootDir(folder), dest.filename().string(), mtime, meter, limiter, before_replace,
             std::nullopt);
}

void Api::download(const std::string& relpath, const RootDir& root, const std::string& disk_relpath, double mtime,
                   RateMeter* meter, RateLimiter* limiter, const std::function<void()>& before_replace,
                   const std::optional<ExpectedContent>& expected) const {
    Place dest = root.place(disk_relpath, true);
    std::string temp_name;
    Fd temp;
    while (!temp) {
        temp_name = download_temp_name();
        temp = create_exclusive(dest, temp_name);
    }
    // The temporary file goes again unless it is renamed into place.
    struct Discard {
        const Place& at;
        const std::string& name;
        bool armed = true;
        ~Discard() {
            if (armed) ::unlinkat(at.folder.get(), name.c_str(), 0);
        }
    } discard{dest, temp_name};

    Sha256Stream received;
    HttpRequest r;
    r.url = url("/api/v1/file", {{"path", relpath}});
    r.timeouts = timeouts_.download;
    r.on_body = [&](std::string_view piece) {
        if (piece.empty()) return;
        if (limiter) limiter->consume(static_cast<std::int64_t>(piece.size()));
        if (meter) meter->add(static_cast<std::int64_t>(piece.size()));
        write_all(temp.get(), piece, temp_name);
        received.add(piece);
    };
    HttpResponse response = send(std::move(r));
    raise_for_status(response);
    if (expected) {
        std::string sha = received.hex();
        if (received.size() != expected->size || sha != expected->sha256) {
            throw IoError(fmt::format("the download does not match the server's file list ({} bytes, SHA-256 {}; "
                                      "expected {} bytes, SHA-256 {}); the local file is left as it is",
                                      received.size(), sha.substr(0, 12), expected->size,
                                      expected->sha256.substr(0, 12)));
        }
    }
    if (mtime != 0) set_file_times(temp.get(), mtime, disk_relpath);
    if (::close(temp.release()) != 0 && errno != EINTR) throw_io_error("close", disk_relpath, errno);
    kill_point("download:written");
    if (before_replace) before_replace();
    rename_replace(temp_name, dest);
    discard.armed = false;
}

std::string Api::download_range(const std::string& relpath, std::int64_t start, std::int64_t length) const {
    HttpRequest r;
    r.url = url("/api/v1/file", {{"path", relpath}});
    r.timeouts = timeouts_.download_range;
    r.max_body = std::max(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)), MAX_SMALL_ANSWER);
    r.headers.push_back(fmt::format("Range: bytes={}-{}", start, start + length - 1));
    HttpResponse response = send(std::move(r));
    raise_for_status(response);
    return std::move(response.body);
}

json Api::upload(const std::string& relpath, const fs::path& src, RateMeter* meter, RateLimiter* limiter,
                 const std::optional<std::string>& expected_sha) const {
    ThrottledFile body(src, meter, limiter);
    return upload_body(relpath, body, expected_sha);
}

json Api::upload(const std::string& relpath, Fd src, const std::string& name, RateMeter* meter,
                 RateLimiter* limiter, const std::optional<std::string>& expected_sha) const {
    ThrottledFile body(src.release(), name, meter, limiter);
    return upload_body(relpath, body, expected_sha);
}

json Api::upload_body(const std::string& relpath, ThrottledFile& body,
                      const std::optional<std::string>& expected_sha) const {
    std::vector<std::pair<std::string, std::string>> query = {{"path", relpath},
                                                              {"mtime", mtime_text(body.mtime())}};
    HttpRequest r;
    if (expected_sha) {
        if (has_control_chars(*expected_sha)) throw std::invalid_argument("expected_sha holds control characters");
        query.emplace_back("expected_sha", *expected_sha);
        r.headers.push_back("If-Match: " + *expected_sha);
    }
    r.method = "PUT";
    r.url = url("/api/v1/file", query);
    r.timeouts = timeouts_.upload;
    r.body_size = body.size();
    r.read_body = [&](char* out, std::size_t n) {
        auto got = body.read(out, static_cast<std::int64_t>(n));
        if (got > 0) kill_point("upload:sending");
        return got;
    };
    r.seek_body = [&](std::int64_t offset) { body.seek(offset); };
    HttpResponse response = send(std::move(r));
    body.close();
    if (response.status == 409) {
        json answer = try_decode(response);
        if (!answer.is_object()) raise_for_status(response);
        if (!answer.contains("conflict")) answer["conflict"] = true;
        return answer;
    }
    raise_for_status(response);
    return decode_answer(response);
}

json Api::delete_file(const std::string& relpath, bool moved) const {
    std::vector<std::pair<std::string, std::string>> query = {{"path", relpath}};
    if (moved) query.emplace_back("moved", "1");
    HttpRequest r;
    r.method = "DELETE";
    r.url = url("/api/v1/file", query);
    r.timeouts = timeouts_.delete_file;
    HttpResponse response = send(std::move(r));
    if (response.status == 404) {
        json answer = try_decode(response);
        if (truthy_member(answer, "already_gone")) return answer;
    }
    raise_for_status(response);
    return decode_answer(response);
}

json Api::make_folder(const std::string& relpath) const {
    HttpRequest r;
    r.method = "PUT";
    r.url = url("/api/v1/folder", {{"path", relpath}});
    r.timeouts = timeouts_.folder;
    return send_json(std::move(r));
}

json Api::del_folder(const std::string& relpath) const {
    HttpRequest r;
    r.method = "DELETE";
    r.url = url("/api/v1/folder", {{"path", relpath}});
    r.timeouts = timeouts_.folder;
    HttpResponse response = send(std::move(r));
    if (response.status == 404 || response.status == 409) {
        json answer = try_decode(response);
        if (truthy_member(answer, "already_gone") || truthy_member(answer, "kept")) return answer;
    }
    raise_for_status(response);
    return decode_answer(response);
}

json Api::upload_logs(const json& events) const {
    HttpRequest r;
    r.method = "POST";
    r.url = url("/api/v1/logs");
    r.timeouts = timeouts_.upload_logs;
    r.headers.push_back(JSON_CONTENT);
    r.body = to_json_text(json{{"events", events}});
    return send_json(std::move(r));
}

json Api::upload_diag(const json& payload) const {
    HttpRequest r;
    r.method = "POST";
    r.url = url("/api/v1/diag");
    r.timeouts = timeouts_.upload_diag;
    r.headers.push_back(JSON_CONTENT);
    r.body = to_json_text(payload);
    return send_json(std::move(r));
}

json Api::latest() const {
    HttpRequest r;
    r.url = url("/api/v1/latest");
    r.timeouts = timeouts_.latest;
    return send_json(std::move(r));
}

void Api::download_release(const std::string& path, const fs::path& dest) const {
    PendingFile out;
    HttpRequest r;
    r.url = base_ + path;
    r.timeouts = timeouts_.download_release;
    r.on_body = [&](std::string_view piece) {
        if (piece.empty()) return;
        if (!out.is_open()) out.create(dest, false);
        out.write(piece);
    };
    HttpResponse response = send(std::move(r));
    raise_for_status(response);
    if (!out.is_open()) out.create(dest, false);  // an empty build is still a file
    out.close();
    out.keep();
}

void Api::report_update_status(const std::string& status) const {
    HttpRequest r;
    r.method = "POST";
    r.url = url("/api/v1/update-status");
    r.timeouts = timeouts_.report_update_status;
    r.headers.push_back(JSON_CONTENT);
    r.body = to_json_text(json{{"status", status}});
    raise_for_status(send(std::move(r)));
}

}  // namespace lumvale

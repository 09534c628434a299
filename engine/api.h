// The client of the sync server's HTTP protocol.
//
// One Api stands for one server address and one device token; every request
// carries "Authorization: Bearer <token>". One Api is shared by all worker
// threads of a sync pass: every operation is safe to call concurrently, and
// all of them draw on one pool that keeps up to 16 connections per host open
// for reuse (see http_client.h). Nothing is sent at construction. No
// operation retries on its own; retrying belongs to the callers.
//
// Errors (base/errors.h):
//   - A failure to reach the server (name lookup, refused or reset
//     connection, time-out) is a RequestError whose text names the cause.
//   - An answer with status 400-599 is an HttpStatusError carrying the status,
//     the body and the full URL: "404 Client Error: Not Found for url: ...",
//     except for the special statuses each operation lists below.
//   - A success answer whose body is not valid JSON, where an operation
//     returns the answer, is an InvalidAnswer (http_client.h), also a
//     RequestError: a server that answers pages instead of the protocol (a
//     captive portal, a proxy's login page, a wrong address) counts as not
//     answering, so connection failover moves on and the user sees a
//     connection problem.
//   - Local file failures (the destination folder, the source file) are
//     IoError. RequestError is an IoError too.
//
// Time-outs are per operation (ApiTimeouts): a connect time-out and a read
// time-out that bounds each wait for the server, not the whole transfer,
// and for answers held in memory a floor on their speed. Those answers are
// bounded in size too (MAX_DOCUMENT_ANSWER for the manifest and folder
// listings, MAX_SMALL_ANSWER for the rest): a larger one is an
// AnswerTooLarge, a RequestError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/api_manifest.h"
#include "engine/bandwidth.h"
#include "engine/http_client.h"
#include "engine/root_dir.h"

namespace lumvale {

// The time-outs of each operation, in seconds. The defaults are the
// product's; tests shorten them to see a stalled server fail quickly.
// Answers held in memory run under the speed floor (HttpTimeouts::low_speed);
// the large listings get longer, as the server may think a while before
// the first byte. File transfers, which a bandwidth cap slows on purpose,
// have none: their read time-out bounds each wait.
struct ApiTimeouts {
    HttpTimeouts manifest{15, 300, 120};
    HttpTimeouts enumerate{15, 120, 120};
    HttpTimeouts download{300, 300, 0};
    HttpTimeouts download_range{15, 300};
    HttpTimeouts upload{600, 600, 0};
    HttpTimeouts delete_file{60, 60};
    HttpTimeouts folder{30, 30};  // make_folder, del_folder
    HttpTimeouts upload_logs{30, 30};
    HttpTimeouts upload_diag{30, 30};
    HttpTimeouts latest{15, 15};
    HttpTimeouts download_release{15, 600, 0};
    HttpTimeouts report_update_status{15, 15};
};


// What a downloaded body must be: the manifest entry's hash and size.
struct ExpectedContent {
    std::string sha256;
    std::int64_t size = 0;
};

class Api {
public:
    // Takes `server` and `token` from a folder configuration (config.json);
    // other keys are ignored. Throws std::invalid_argument when either is
    // missing or not a string, or when the token holds control characters
    // (it goes into a header line).
    explicit Api(const nlohmann::json& conf, ApiTimeouts timeouts = {});

    // The server URL with every trailing "/" removed; endpoint paths are
    // appended to it.
    const std::string& base() const { return base_; }
    // The shared HTTP client; its requests carry the bearer header. For the
    // few calls made outside this class (device unlinking).
    HttpSession& session() const { return *session_; }

    // GET /api/v1/ping, `timeout` seconds for both connect and read. Fields
    // read: username, is_admin, permissions, diag_request, server_urls,
    // diag_pubkey, quota_gb, used_bytes, file_count.
    nlohmann::json ping(double timeout = 15) const;

    // GET /api/v1/manifest as a generic JSON tree.
    nlohmann::json manifest() const;
    // The same answer parsed into typed records (api_manifest.h) with
    // simdjson as it arrives: the fast path for the sync pass, much quicker
    // and smaller than the tree on a million entries. Throws InvalidAnswer
    // when the body is not a JSON object; entries it cannot use are listed in
    // Manifest::problems. With a sink the usable entries go to it as they are
    // read (on the calling thread) instead of into Manifest::files.
    Manifest manifest_records(ManifestEntrySink sink = {}) const;

    // GET /api/v1/enumerate?dir=<dir_path>: the immediate children of one
    // folder.
    nlohmann::json enumerate(const std::string& dir_path = "") const;

    // GET /api/v1/file?path=<relpath> into `dest`. The body streams into a
    // download_temp_name() file in dest's folder (created when missing)
    // piece by piece, each piece first through `limiter`, then counted by
    // `meter`; then the file is renamed over `dest` and, when mtime is not
    // 0, its access and modification times are set to mtime. On any failure
    // before the rename, dest is untouched and the temporary file removed.
    // `before_replace`, when given, runs once the whole body is on disk, just
    // before the rename; whatever it throws cancels the download the same way
    // (the sync uses it to keep an edit the user saved while the body arrived).
    void download(const std::string& relpath, const std::filesystem::path& dest, double mtime,
                  RateMeter* meter = nullptr, RateLimiter* limiter = nullptr,
                  const std::function<void()>& before_replace = {}) const;

    // The same into disk_relpath beneath a sync root: its folders are made
    // and resolved without following links (root_dir.h), so nothing is
    // written outside the root; CrossesLink when the path crosses a link.
    // With `expected`, the body is hashed as it arrives and must match the
    // manifest entry's size and SHA-256; a mismatch is an IoError and leaves
    // the destination untouched.
    void download(const std::string& relpath, const RootDir& root, const std::string& disk_relpath, double mtime,
                  RateMeter* meter, RateLimiter* limiter, const std::function<void()>& before_replace,
                  const std::optional<ExpectedContent>& expected) const;

    // GET /api/v1/file?path=<relpath> with "Range: bytes=<start>-<start+length-1>";
    // any status below 400 is accepted and its body returned as it came.
    std::string download_range(const std::string& relpath, std::int64_t start,
                               std::int64_t length) const;

    // PUT /api/v1/file?path=<relpath>&mtime=<src mtime>[&expected_sha=<sha>]
    // with "If-Match: <sha>" when expected_sha is given (the base hash the
    // local edit started from). The body streams from src with one
    // Content-Length (never chunked), each block through `limiter`, then
    // `meter`. A 409 answer is returned, not raised, with `conflict` set to
    // true when the server left it out. Fields read: sha256, conflict,
    // conflict_path.
    nlohmann::json upload(const std::string& relpath, const std::filesystem::path& src,
                          RateMeter* meter = nullptr, RateLimiter* limiter = nullptr,
                          const std::optional<std::string>& expected_sha = std::nullopt) const;
    // The same from a file the caller opened (beneath the sync root, so a
    // folder swapped for a link never sends an outside file); `name` is its
    // path in messages.
    nlohmann::json upload(const std::string& relpath, Fd src, const std::string& name, RateMeter* meter = nullptr,
                          RateLimiter* limiter = nullptr,
                          const std::optional<std::string>& expected_sha = std::nullopt) const;

    // The `delete` operation: DELETE /api/v1/file?path=<relpath>[&moved=1].
    // A 404 whose body has `already_gone` true is returned as success.
    nlohmann::json delete_file(const std::string& relpath, bool moved = false) const;

    // PUT /api/v1/folder?path=<relpath>.
    nlohmann::json make_folder(const std::string& relpath) const;
    // DELETE /api/v1/folder?path=<relpath>. A 404 or 409 whose body has
    // `already_gone` or `kept` true is returned as success.
    nlohmann::json del_folder(const std::string& relpath) const;

    // POST /api/v1/logs with {"events": events}.
    nlohmann::json upload_logs(const nlohmann::json& events) const;
    // POST /api/v1/diag with the payload as the JSON body.
    nlohmann::json upload_diag(const nlohmann::json& payload) const;
    // GET /api/v1/latest: one entry per platform ("mac", "windows", "linux").
    nlohmann::json latest() const;
    // GET base + path (a server-relative path from a `latest` entry),
    // streamed straight into dest, which the caller chooses as a temporary
    // file; not metered or throttled.
    void download_release(const std::string& path, const std::filesystem::path& dest) const;
    // POST /api/v1/update-status with {"status": status}; the answer is not read.
    void report_update_status(const std::string& status) const;

private:
    std::string url(const char* endpoint,
                    const std::vector<std::pair<std::string, std::string>>& query = {}) const;
    HttpResponse send(HttpRequest request) const;
    nlohmann::json send_json(HttpRequest request) const;
    nlohmann::json upload_body(const std::string& relpath, ThrottledFile& body,
                               const std::optional<std::string>& expected_sha) const;

    std::string base_;
    ApiTimeouts timeouts_;
    std::shared_ptr<HttpSession> session_;
};

// The answer's body decoded as JSON; InvalidAnswer naming the URL when it is not.
nlohmann::json decode_answer(const HttpResponse& response);

// Raises HttpStatusError for a status of 400 to 599 (the text begins with
// the status: "404 Client Error: Not Found for url: ...").
void raise_for_status(const HttpResponse& response);

// An mtime as the shortest decimal text that reads back as the same double,
// always with its fraction ("1700000000.0", "1700000000.25").
std::string mtime_text(double mtime);

}  // namespace lumvale

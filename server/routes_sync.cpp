// The sync endpoints: ping, manifest, enumerate, files and folders.
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "diag/log.h"
#include "server/api_error.h"
#include "server/blob_response.h"
#include "server/caller.h"
#include "server/http_support.h"
#include "server/log_text.h"
#include "server/route_binding.h"
#include "server/request_path.h"
#include "server/sync_server.h"
#include "server/upload_meta.h"

namespace lumvale::server {

namespace {

// Bytes in one GiB, as a double so that the quota in ping keeps its fraction: 1610612736 bytes
// become 1.5.
constexpr double GIB = 1073741824.0;

// The hash the uploader's version started from: If-Match (bare or quoted)
// and/or expected_sha; nothing when neither is given.
std::optional<std::string> upload_base(const httplib::Request& req) {
    // An absent header or parameter stays nullopt, which keeps it distinct from one sent with an
    // empty value. upload_base_of weighs the two.
    std::optional<std::string> if_match, expected_sha;
    if (req.has_header("If-Match")) if_match = req.get_header_value("If-Match");
    if (req.has_param("expected_sha")) expected_sha = req.get_param_value("expected_sha");
    return upload_base_of(if_match, expected_sha);
}

double upload_mtime(const httplib::Request& req, double now) { return upload_mtime_of(param(req, "mtime"), now); }

bool flag(const httplib::Request& req, const char* name) {
    std::string v = param(req, name);
    // The match is exact and case-sensitive, so "TRUE" and "on" read as false.
    return v == "1" || v == "true" || v == "yes";
}

void ping(Services& s, const httplib::Request& req, httplib::Response& res) {
    DeviceAuth who = caller(s, req);
    Access access = access_of(s, who);
    // Starting from an explicit object makes a user without grants get {} and not null.
    nlohmann::json perms = nlohmann::json::object();
    for (const auto& [key, level] : access.grants()) perms[key] = level;
    ServerUrls urls = s.settings.server_urls();
    Usage usage = s.tree.usage(who.user.id);
    // When there is no pending request the answer carries an empty string, so diag_request is
    // present in every ping.
    auto request = s.accounts.take_diag_request(who.device_id);
    if (request) log.info("ping: delivered diagnostic request %s to device %d", log_text(*request), who.device_id);
    // A quota of 0 bytes means no quota, so clients must read a quota_gb of 0 as unlimited and not
    // as full.
    send_json(res, 200,
              {{"username", who.user.name},
               {"email", who.user.email},
               {"is_admin", who.user.is_admin},
               {"permissions", perms},
               {"diag_request", request.value_or("")},
               {"server_urls", {{"canonical", urls.canonical}, {"alts", urls.alts}}},
               {"diag_pubkey", {{"n", s.diag_key().modulus_b64()}, {"e", s.diag_key().exponent()}}},
               {"quota_gb", static_cast<double>(who.user.quota_bytes) / GIB},
               {"used_bytes", usage.bytes},
               {"file_count", usage.files},
               {"device", {{"id", who.device_id}, {"name", who.device_name}, {"paused", who.paused}}},
               {"server_time", s.clock.now()}});
}

void manifest(Services& s, const httplib::Request& req, httplib::Response& res) {
    DeviceAuth who = caller(s, req);
    Access access = access_of(s, who);
    // Kept answers are looked up by access and listing version, so callers with different grants
    // do not share a manifest and a change to the listing makes older ones miss.
    auto answer = s.manifests.find(access, s.tree.listing_version());
    if (!answer) {
        std::int64_t version = 0;
        std::string json = s.tree.manifest_json(access, &version);
        // The text is kept under the version that manifest_json hands back, not the one asked for
        // above, because the listing may have changed between the two calls.
        answer = s.manifests.keep(access, version, std::move(json));
    }
    // Compressed once per listing version and kept; other codings (brotli
    // at its top quality takes seconds on a large manifest) are not offered.
    const bool gzip = accepts_encoding(req, "gzip");
    send_prepared_json(res, 200, gzip ? s.manifests.gzip_of(answer) : answer->json, gzip, answer);
}

void enumerate(Services& s, const httplib::Request& req, httplib::Response& res) {
    DeviceAuth who = caller(s, req);
    // The access goes into the tree call instead of being checked here first. An empty dir stands
    // for the root.
    send_json(res, 200, s.tree.enumerate(access_of(s, who), checked_dir(param(req, "dir"))));
}

void get_file(Services& s, const httplib::Request& req, httplib::Response& res) {
    DeviceAuth who = caller(s, req);
    // The path is made canonical before the access check, so that grants are compared with the
    // same spelling that the tree looks up. The other file and folder handlers keep this order.
    std::string path = checked_relpath(param(req, "path"));
    access_of(s, who).require_file_read(path);
    require_active(who);
    auto entry = s.tree.stat(path);
    // A deleted file keeps its row with the deleted flag set, so both cases must be tested. Coming
    // after the access check, the 404 tells nothing about paths the caller may not read.
    if (!entry || entry->deleted) throw ApiError(404, "No such file on the server: " + path);
    // fmt prints the shortest text that reads back as the same double, whereas std::to_string
    // would cut the time to six decimals.
    res.set_header("X-Mtime", fmt::format("{}", entry->mtime));
    res.set_header("X-Rev", std::to_string(entry->rev));
    send_blob(req, res, s.blobs, BlobInfo{entry->sha256, static_cast<std::uint64_t>(entry->size)});
}

// Everything an upload is checked for before its body is read.
struct UploadPlan {
    std::string path;
    Actor actor;
    std::optional<std::string> base;
    double mtime = 0;
    // The length announced by the request; put_file compares it with the bytes that arrived.
    std::uint64_t length = 0;
};

// Runs its checks from cheap to costly and throws at the first that fails, before put_file opens a
// blob writer or reads any of the body.
UploadPlan plan_upload(Services& s, const httplib::Request& req) {
    DeviceAuth who = caller(s, req);
    UploadPlan plan;
    plan.path = checked_relpath(param(req, "path"));
    access_of(s, who).require_file_write(plan.path);
    require_active(who);
    // As a front proxy would: the body must announce its length once.
    Framing framing = body_framing(req);
    // Only Length leaves the switch; the other kinds throw. A missing length gets 411, while an
    // invalid or repeated one gets 400.
    switch (framing.kind) {
        case Framing::Chunked:
            throw ApiError(411, "chunked uploads are refused: send the file with one Content-Length");
        case Framing::None:
            throw ApiError(411, "an upload needs a Content-Length");
        case Framing::Bad:
            throw ApiError(400, "an upload needs exactly one valid Content-Length");
        case Framing::Length: break;
    }
    plan.length = framing.length;
    plan.base = upload_base(req);
    plan.mtime = upload_mtime(req, s.clock.now());
    plan.actor = actor_of(who);
    // The quota is checked against the announced length. This holds because put_file refuses a
    // body of any other size, so announcing 10 bytes and sending 20 stores no file.
    s.tree.check_quota(plan.actor, plan.path, plan.length);
    return plan;
}

void put_file(Services& s, const httplib::Request& req, httplib::Response& res, Body& body) {
    UploadPlan plan = plan_upload(s, req);
    BlobStore::Writer writer(s.blobs);
    bool complete = body.read([&](const char* data, std::size_t len) { writer.append(data, len); });
    // Both tests are needed: the read may report a break, or it may end normally with a different
    // count, such as 60 bytes of an announced 100. Throwing here leaves the writer unfinished and
    // the tree unchanged.
    if (!complete || writer.size() != plan.length) {
        throw ApiError(400, "the upload ended before its Content-Length");
    }
    BlobInfo blob = writer.finish();
    // The blob is finished before the commit, so the tree never refers to content that is still
    // being written.
    UploadOutcome out = s.tree.commit_upload(plan.actor, plan.path, plan.mtime, plan.base, blob);
    nlohmann::json answer = {{"path", plan.path}, {"sha256", out.sha256}, {"size", blob.size}, {"rev", out.rev}};
    // A conflict is answered with 409 although the commit has gone through, so the answer still
    // carries sha256 and rev and adds the path of the copy. Clients must read this body and not
    // treat the status as a plain failure.
    if (out.conflict) {
        answer["conflict"] = true;
        answer["conflict_path"] = out.conflict_path;
        answer["detail"] =
            "The server had another version of " + plan.path + "; it was kept as " + out.conflict_path;
        send_json(res, 409, answer);
        return;
    }
    // Like conflict, this key is sent only when true, so its absence means false.
    if (out.unchanged) answer["unchanged"] = true;
    send_json(res, 200, answer);
}

void delete_file(Services& s, const httplib::Request& req, httplib::Response& res, Body&) {
    DeviceAuth who = caller(s, req);
    std::string path = checked_relpath(param(req, "path"));
    access_of(s, who).require_file_write(path);
    require_active(who);
    // The moved flag only accompanies the deletion; this request does not say where the file went.
    send_json(res, 200, s.tree.delete_file(actor_of(who), path, flag(req, "moved")));
}

void put_folder(Services& s, const httplib::Request& req, httplib::Response& res, Body&) {
    DeviceAuth who = caller(s, req);
    std::string path = checked_relpath(param(req, "path"));
    access_of(s, who).require_folder_write(path);
    require_active(who);
    // Folder calls pass no actor, unlike delete_file, as folder rows record neither a user nor a
    // device.
    send_json(res, 200, s.tree.make_folder(path));
}

void delete_folder(Services& s, const httplib::Request& req, httplib::Response& res, Body&) {
    DeviceAuth who = caller(s, req);
    std::string path = checked_relpath(param(req, "path"));
    access_of(s, who).require_folder_write(path);
    require_active(who);
    send_json(res, 200, s.tree.delete_folder(path));
}

}  // namespace

// PUT and DELETE go through bind_with_body even where the handler ignores the body, so that
// anything a client sends along is still drained.
void add_sync_routes(httplib::Server& http, Services& s) {
    http.Get("/api/v1/ping", bind_plain(s, ping));
    http.Get("/api/v1/manifest", bind_plain(s, manifest));
    http.Get("/api/v1/enumerate", bind_plain(s, enumerate));
    http.Get("/api/v1/file", bind_plain(s, get_file));
    http.Put("/api/v1/file", bind_with_body(s, put_file));
    http.Delete("/api/v1/file", bind_with_body(s, delete_file));
    http.Put("/api/v1/folder", bind_with_body(s, put_folder));
    http.Delete("/api/v1/folder", bind_with_body(s, delete_folder));
}

}  // namespace lumvale::server

/*
 * Keeps users, their folder grants and their linked devices in the database. Linking checks the
 * password and, where required, a one-time code, then stores a salted hash of a fresh secret and
 * returns the token made from the device id and that secret. authenticate later finds the device
 * by that id and compares hashes. Methods take a reader for lookups and a writer for changes, with
 * a transaction where several statements belong together. Refusals leave as ApiError with an HTTP
 * status.
 */
#include "server/accounts.h"

#include "diag/log.h"
#include "server/api_error.h"
#include "server/log_text.h"
#include "server/request_path.h"
#include "server/secrets.h"

namespace lumvale::server {

namespace {

// Text of blanks alone gives "", which the callers test for. Both positions are inclusive, hence
// the + 1: " ab " has b = 1 and e = 2, so two characters are kept.
std::string trimmed(std::string_view s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return "";
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// Shared by an unknown e-mail and a wrong password, so the message does not tell which of them it
// was.
const char* const WRONG_LOGIN = "Wrong email or password";

// `first` is the column holding u.id; the other four must follow in the order of USER_COLUMNS.
// Queries that select columns of their own before these pass a higher start, such as 5 in
// authenticate.
UserInfo read_user(Query& q, int first) {
    UserInfo u;
    u.id = q.int64(first);
    u.email = q.text(first + 1);
    u.name = q.text(first + 2);
    u.is_admin = q.int64(first + 3) != 0;
    u.quota_bytes = q.int64(first + 4);
    return u;
}

// The order is fixed by read_user, and a query using this must name the users table "u".
const char* const USER_COLUMNS = "u.id, u.email, u.name, u.is_admin, u.quota_bytes";

}  // namespace

// Both set_grant and revoke_grant pass their key through here, so " Docs " and "Docs" reach the
// same row. "*" skips the path check because it is not a path.
std::string normalize_grant_key(std::string_view key) {
    std::string k = trimmed(key);
    if (k == "*") return k;
    return checked_relpath(k, "grant path");
}

bool is_grant_level(std::string_view level) { return level == "rw" || level == "ro" || level == "none"; }

UserInfo Accounts::create_user(const NewUser& user) {
    std::string email = trimmed(user.email);
    if (email.empty()) throw ApiError(400, "an e-mail address is required");
    if (user.password.empty()) throw ApiError(400, "a password is required");
    if (user.quota_bytes < 0) throw ApiError(400, "the quota cannot be negative");
    std::string name = trimmed(user.name);
    // Without an "@", find gives npos and substr keeps the whole address as the name.
    if (name.empty()) name = email.substr(0, email.find('@'));
    // Hashed before the writer is taken, so the work does not hold up other writes.
    std::string pw_hash = hash_secret(user.password);
    std::optional<std::string> otp_hash;
    if (!user.otp.empty()) otp_hash = hash_secret(trimmed(user.otp));

    auto db = db_.writer();
    Transaction tx(*db);
    {
        // Looking first gives a 409 that names the address. The look and the insert share one
        // transaction, so no other write comes between them, and the braces end this query before
        // the insert runs.
        auto q = db->query("SELECT 1 FROM users WHERE email = ?1");
        if (q.bind_all(email).step()) throw ApiError(409, "a user with e-mail " + email + " exists already");
    }
    db->query("INSERT INTO users (email, name, pw_hash, is_admin, quota_bytes, otp_required, otp_hash, created) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
        .bind_all(email, name, pw_hash, user.is_admin ? 1 : 0, user.quota_bytes, otp_hash ? 1 : 0, otp_hash,
                  clock_.now())
        .run();
    // The row id must be read before this connection inserts anything else.
    UserInfo info{db->last_insert_rowid(), email, name, user.is_admin, user.quota_bytes};
    tx.commit();
    log.info("accounts: created user %s (admin=%s)", log_text(email), user.is_admin ? "yes" : "no");
    return info;
}

// Trims the address as create_user does, so it matches the stored form. An unknown address throws
// 404, which spares the callers a check of their own.
UserInfo Accounts::user_by_email(std::string_view email) {
    auto db = db_.reader();
    auto q = db->query(std::string("SELECT ") + USER_COLUMNS + " FROM users u WHERE u.email = ?1");
    if (!q.bind_all(trimmed(email)).step()) throw ApiError(404, "no user with e-mail " + trimmed(email));
    return read_user(q, 0);
}

void Accounts::issue_code(std::string_view email, std::string_view code) {
    std::string c = trimmed(code);
    if (c.empty()) throw ApiError(400, "the one-time code cannot be empty");
    // The lookup gives its reader back before the writer below is taken.
    UserInfo user = user_by_email(email);
    auto db = db_.writer();
    // Turns the requirement on as well, so a user created without a code needs one for the next
    // link. The new hash replaces an earlier one, which ends an unused code.
    db->query("UPDATE users SET otp_required = 1, otp_hash = ?1 WHERE id = ?2")
        .bind_all(hash_secret(c), user.id)
        .run();
}

void Accounts::set_quota(std::string_view email, std::int64_t quota_bytes) {
    if (quota_bytes < 0) throw ApiError(400, "the quota cannot be negative");
    UserInfo user = user_by_email(email);
    auto db = db_.writer();
    db->query("UPDATE users SET quota_bytes = ?1 WHERE id = ?2").bind_all(quota_bytes, user.id).run();
}

void Accounts::set_grant(std::string_view email, std::string_view key, std::string_view level) {
    if (!is_grant_level(level)) throw ApiError(400, "a grant level is rw, ro or none");
    std::string k = normalize_grant_key(key);
    UserInfo user = user_by_email(email);
    auto db = db_.writer();
    // A second grant on the same prefix changes the level in place. The row keeps its rowid, and
    // with it its position in the list that grants() returns.
    db->query("INSERT INTO grants (user_id, prefix, level) VALUES (?1, ?2, ?3) "
              "ON CONFLICT (user_id, prefix) DO UPDATE SET level = excluded.level")
        .bind_all(user.id, k, level)
        .run();
}

void Accounts::revoke_grant(std::string_view email, std::string_view key) {
    std::string k = normalize_grant_key(key);
    UserInfo user = user_by_email(email);
    auto db = db_.writer();
    db->query("DELETE FROM grants WHERE user_id = ?1 AND prefix = ?2").bind_all(user.id, k).run();
    // Counts the rows of the delete just above; zero means there was no such grant.
    if (db->changes() == 0) throw ApiError(404, "no grant on " + k + " for " + user.email);
}

// A user without grants gets an empty list, under which Access hides everything from anyone but an
// administrator.
Grants Accounts::grants(std::int64_t user_id) {
    auto db = db_.reader();
    auto q = db->query("SELECT prefix, level FROM grants WHERE user_id = ?1 ORDER BY rowid");
    q.bind_all(user_id);
    Grants out;
    while (q.step()) out.emplace_back(q.text(0), q.text(1));
    return out;
}

LinkResult Accounts::link(std::string_view email, std::string_view password, std::string_view otp,
                          std::string_view machine_name, std::string_view machine_id) {
    std::string mail = trimmed(email);
    if (mail.empty() || password.empty()) throw ApiError(400, "email and password are required");
    if (trimmed(machine_id).empty()) throw ApiError(400, "machine_id is required");

    // Stays 0 when no user matches, which the check after the query treats as a wrong login.
    std::int64_t user_id = 0;
    std::string pw_hash;
    bool otp_required = false;
    std::optional<std::string> otp_hash;
    {
        // The reader lives in this block alone, so it is released before the hashes are verified.
        auto db = db_.reader();
        auto q = db->query("SELECT id, pw_hash, otp_required, otp_hash FROM users WHERE email = ?1");
        if (q.bind_all(mail).step()) {
            user_id = q.int64(0);
            pw_hash = q.text(1);
            otp_required = q.int64(2) != 0;
            otp_hash = q.opt_text(3);
        }
    }
    if (user_id == 0 || !verify_secret(password, pw_hash)) {
        log.warning("accounts: refused a link for %s (wrong e-mail or password)", log_text(mail));
        throw ApiError(401, WRONG_LOGIN);
    }
    std::optional<std::string> consume;
    // Comes after the password check, so a caller without the password is not told whether the
    // account needs a code.
    if (otp_required) {
        std::string code = trimmed(otp);
        if (code.empty()) throw ApiError(401, NEEDS_CODE);
        if (!otp_hash || !verify_secret(code, *otp_hash)) {
            log.warning("accounts: refused a link for %s (wrong or used two-factor code)", log_text(mail));
            throw ApiError(401, "Wrong or already used two-factor code");
        }
        // Hands on the hash that was verified, so that link_user can tell whether the code is
        // still the same one when it writes.
        consume = otp_hash;
    }
    return link_user(user_id, machine_name, machine_id, consume);
}

// Checks neither password nor code, so the caller must have settled who the user is. A pending
// code is not used up, because no hash is passed on.
LinkResult Accounts::link_trusted(std::string_view email, std::string_view machine_name,
                                  std::string_view machine_id) {
    if (trimmed(machine_id).empty()) throw ApiError(400, "machine_id is required");
    return link_user(user_by_email(email).id, machine_name, machine_id, std::nullopt);
}

// The last step of both ways to link: it uses up the code if there is one, writes the device and
// builds the token. The user id must come from a lookup, since it is not checked here.
LinkResult Accounts::link_user(std::int64_t user_id, std::string_view machine_name,
                               std::string_view machine_id, const std::optional<std::string>& consume_otp) {
    std::string name = trimmed(machine_name);
    if (name.empty()) name = "computer";
    std::string mid = trimmed(machine_id);
    // The plain secret goes into the returned token, while the table gets its salted hash, so a
    // lost token cannot be read back and the computer has to link again.
    std::string secret = new_token_secret();
    std::string salt = new_salt();
    double now = clock_.now();

    auto db = db_.writer();
    Transaction tx(*db);
    if (consume_otp) {
        // A code is good for one link, even when two arrive at once.
        db->query("UPDATE users SET otp_hash = NULL WHERE id = ?1 AND otp_hash = ?2")
            .bind_all(user_id, *consume_otp)
            .run();
        // No row changes when another link has cleared the code, or a new code has replaced it,
        // since link read the hash. Throwing here comes before the device is written.
        if (db->changes() != 1) throw ApiError(401, "Wrong or already used two-factor code");
    }
    // Linking the same machine again reuses its row: the id stays, and the new hash ends the old
    // token. Columns not listed in the update, such as paused and diag_request, keep their values.
    db->query("INSERT INTO devices (user_id, machine_id, name, token_salt, token_hash, linked_at, last_seen) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6) "
              "ON CONFLICT (user_id, machine_id) DO UPDATE SET name = excluded.name, "
              "token_salt = excluded.token_salt, token_hash = excluded.token_hash, "
              "linked_at = excluded.linked_at, last_seen = excluded.last_seen")
        .bind_all(user_id, mid, name, salt, hash_token_secret(salt, secret), now)
        .run();
    LinkResult result;
    {
        // The id is looked up because last_insert_rowid would not give it when the statement above
        // updated an existing row.
        auto q = db->query(std::string("SELECT d.id, ") + USER_COLUMNS +
                           " FROM devices d JOIN users u ON u.id = d.user_id "
                           "WHERE d.user_id = ?1 AND d.machine_id = ?2");
        q.bind_all(user_id, mid).step();
        result.device_id = q.int64(0);
        result.user = read_user(q, 1);
    }
    tx.commit();
    // For device 12 the token is "12." and the secret. The id has to be in it, since the salt
    // needed to check the secret is stored per device.
    result.token = std::to_string(result.device_id) + "." + secret;
    log.info("accounts: linked device %d (%s) for %s", result.device_id, log_text(name),
             log_text(result.user.email));
    return result;
}

DeviceAuth Accounts::authenticate(std::string_view authorization) {
    const std::string_view prefix = "Bearer ";
    // The "<=" also turns away a bare "Bearer " with nothing after it.
    if (authorization.size() <= prefix.size() || authorization.substr(0, prefix.size()) != prefix) {
        throw ApiError(401, "Missing token: this computer is not linked (invalid token)");
    }
    auto parts = split_token(authorization.substr(prefix.size()));
    if (!parts) throw ApiError(401, "Invalid token: sign in again to link this computer");
    auto db = db_.reader();
    auto q = db->query(std::string("SELECT d.token_salt, d.token_hash, d.name, d.paused, d.last_seen, ") +
                       USER_COLUMNS + " FROM devices d JOIN users u ON u.id = d.user_id WHERE d.id = ?1");
    // The order matters: there must be a row before its columns are read, and an unlinked device
    // has no hash or salt to compare. These cases share one message, so a caller cannot tell an
    // unknown device from a wrong secret.
    if (!q.bind_all(parts->device_id).step() || q.is_null(1) ||
        !same_secret(hash_token_secret(q.text(0), parts->secret), q.text(1))) {
        throw ApiError(401, "Invalid token: sign in again to link this computer");
    }
    DeviceAuth auth;
    auth.device_id = parts->device_id;
    auth.device_name = q.text(2);
    auth.paused = q.int64(3) != 0;
    auth.last_seen = q.real(4);
    // Five device columns come first, so the user's start at 5.
    auth.user = read_user(q, 5);
    return auth;
}

void Accounts::touch(const DeviceAuth& device) {
    double now = clock_.now();
    // Spares a write on most requests of a busy device: 59 after the last one nothing is written,
    // at 60 it is. last_seen is the value authenticate read, so requests running side by side may
    // each write.
    if (now - device.last_seen < 60) return;
    auto db = db_.writer();
    db->query("UPDATE devices SET last_seen = ?1 WHERE id = ?2").bind_all(now, device.device_id).run();
}

void Accounts::unlink(std::int64_t device_id) {
    auto db = db_.writer();
    // The row stays, so reports and events still find their device and a later link of the same
    // machine gets the same id. Without a hash, authenticate refuses the old token.
    db->query("UPDATE devices SET token_hash = NULL, token_salt = NULL WHERE id = ?1").bind_all(device_id).run();
    log.info("accounts: unlinked device %d", device_id);
}

// Works on the caller's connection, so the check and the update that follows use the same writer.
// Without it, an update for an unknown id would change nothing and raise no error.
void Accounts::require_device(Db& db, std::int64_t device_id) {
    auto q = db.query("SELECT 1 FROM devices WHERE id = ?1");
    if (!q.bind_all(device_id).step()) throw ApiError(404, "no device " + std::to_string(device_id));
}

// authenticate reads the flag afresh each time, so a change shows from the device's next request.
void Accounts::set_paused(std::int64_t device_id, bool paused) {
    auto db = db_.writer();
    require_device(*db, device_id);
    db->query("UPDATE devices SET paused = ?1 WHERE id = ?2").bind_all(paused ? 1 : 0, device_id).run();
    log.warning("accounts: device %d %s", device_id, paused ? "paused (ransomware protection)" : "resumed");
}

void Accounts::request_diag(std::int64_t device_id, std::string_view request) {
    std::string r = trimmed(request);
    if (r.empty()) throw ApiError(400, "the request cannot be empty");
    auto db = db_.writer();
    require_device(*db, device_id);
    // A device holds one request at a time; a new one replaces a request not yet taken.
    db->query("UPDATE devices SET diag_request = ?1 WHERE id = ?2").bind_all(r, device_id).run();
}

std::optional<std::string> Accounts::take_diag_request(std::int64_t device_id) {
    {
        // Most pings find nothing pending: look before taking the write lock.
        auto db = db_.reader();
        auto q = db->query("SELECT diag_request IS NOT NULL FROM devices WHERE id = ?1");
        // An unknown device ends here too, as if nothing were pending.
        if (!q.bind_all(device_id).step() || q.int64(0) == 0) return std::nullopt;
    }
    // Read and clear in one transaction: two pings with the same token (the
    // window and the tray) must not both get the request.
    auto db = db_.writer();
    Transaction tx(*db);
    std::optional<std::string> request;
    {
        auto q = db->query("SELECT diag_request FROM devices WHERE id = ?1");
        if (q.bind_all(device_id).step()) request = q.opt_text(0);
    }
    // Another ping may have taken the request between the first look and this transaction. Nothing
    // has been changed yet, so there is nothing to commit.
    if (!request) return std::nullopt;
    db->query("UPDATE devices SET diag_request = NULL WHERE id = ?1").bind_all(device_id).run();
    // Committed before the request is handed out, so a failed commit cannot leave it both
    // delivered and pending.
    tx.commit();
    return request;
}

// The device row holds the latest status, while update_reports gains a row per call. Both get the
// same time, so the latest report can be matched to the device.
void Accounts::record_update_status(std::int64_t device_id, std::string_view status) {
    double now = clock_.now();
    auto db = db_.writer();
    Transaction tx(*db);
    db->query("UPDATE devices SET update_status = ?1, update_ts = ?2 WHERE id = ?3")
        .bind_all(status, now, device_id)
        .run();
    db->query("INSERT INTO update_reports (device_id, status, received) VALUES (?1, ?2, ?3)")
        .bind_all(device_id, status, now)
        .run();
    tx.commit();
}

nlohmann::json Accounts::list_users() {
    auto db = db_.reader();
    nlohmann::json out = nlohmann::json::array();
    // The left join keeps users without a usage row, and COALESCE shows them with zero bytes and
    // files.
    auto q = db->query("SELECT u.id, u.email, u.name, u.is_admin, u.quota_bytes, u.otp_required, "
                       "COALESCE(s.bytes, 0), COALESCE(s.files, 0) "
                       "FROM users u LEFT JOIN usage s ON s.user_id = u.id ORDER BY u.id");
    while (q.step()) {
        nlohmann::json u = {{"id", q.int64(0)},           {"email", q.text(1)},
                            {"name", q.text(2)},          {"is_admin", q.int64(3) != 0},
                            {"quota_bytes", q.int64(4)},  {"otp_required", q.int64(5) != 0},
                            {"used_bytes", q.int64(6)},   {"file_count", q.int64(7)},
                            {"grants", nlohmann::json::object()}};
        out.push_back(std::move(u));
    }
    // Grants are added in a second pass, with one query per user, after the rows have been read.
    for (auto& u : out) {
        for (auto& [k, level] : grants(u["id"].get<std::int64_t>())) u["grants"][k] = level;
    }
    return out;
}

nlohmann::json Accounts::list_devices() {
    auto db = db_.reader();
    nlohmann::json out = nlohmann::json::array();
    // The counts are subqueries because joining both tables would multiply rows: 2 reports and 3
    // events would list the device 6 times. The column numbers below follow this select list, so a
    // new column shifts those after it.
    auto q = db->query(
        "SELECT d.id, u.email, d.name, d.machine_id, d.linked_at, d.last_seen, d.paused, "
        "d.token_hash IS NOT NULL, d.diag_request, d.update_status, d.update_ts, "
        "(SELECT COUNT(*) FROM reports r WHERE r.device_id = d.id), "
        "(SELECT COUNT(*) FROM events e WHERE e.device_id = d.id), "
        "(SELECT r.reason FROM reports r WHERE r.device_id = d.id ORDER BY r.id DESC LIMIT 1), "
        "(SELECT r.received FROM reports r WHERE r.device_id = d.id ORDER BY r.id DESC LIMIT 1) "
        "FROM devices d JOIN users u ON u.id = d.user_id ORDER BY d.id");
    while (q.step()) {
        nlohmann::json d = {{"id", q.int64(0)},
                            {"user", q.text(1)},
                            {"name", q.text(2)},
                            {"machine_id", q.text(3)},
                            {"linked_at", q.real(4)},
                            {"last_seen", q.real(5)},
                            {"paused", q.int64(6) != 0},
                            {"linked", q.int64(7) != 0},
                            {"diag_request", q.is_null(8) ? nlohmann::json() : nlohmann::json(q.text(8))},
                            {"update_status", q.is_null(9) ? nlohmann::json() : nlohmann::json(q.text(9))},
                            {"update_ts", q.is_null(10) ? nlohmann::json() : nlohmann::json(q.real(10))},
                            {"reports", q.int64(11)},
                            {"events", q.int64(12)}};
        // Both columns come from the newest report by id. A device without reports has no
        // "last_report" at all, whereas the optional fields above appear as null.
        if (!q.is_null(13)) d["last_report"] = {{"reason", q.text(13)}, {"received", q.real(14)}};
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace lumvale::server

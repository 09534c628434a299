// Users, their grants and their linked devices.
//
// Passwords and one-time codes are stored as salted PBKDF2 hashes, device
// tokens as salted SHA-256 hashes; nothing secret is stored or logged in the
// clear. A one-time code, when the account has one pending, is consumed by
// the link it allowed. Linking again from the same machine id reuses the
// device record (its pause and pending request stay) and replaces its token.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "server/access.h"
#include "server/sqlite_db.h"

namespace lumvale::server {

struct UserInfo {
    std::int64_t id = 0;
    std::string email;
    std::string name;
    bool is_admin = false;
    std::int64_t quota_bytes = 0;  // 0: no quota
};

struct NewUser {
    std::string email;
    std::string password;
    std::string name;  // the e-mail's local part when empty
    bool is_admin = false;
    std::int64_t quota_bytes = 0;
    std::string otp;  // a first one-time code; empty: none required
};

// The caller of a request, after its token was checked.
struct DeviceAuth {
    std::int64_t device_id = 0;
    std::string device_name;
    bool paused = false;
    double last_seen = 0;
    UserInfo user;
};

struct LinkResult {
    std::int64_t device_id = 0;
    std::string token;
    UserInfo user;
};

class Accounts {
public:
    Accounts(DbPool& db, Clock& clock) : db_(db), clock_(clock) {}

    UserInfo create_user(const NewUser& user);
    UserInfo user_by_email(std::string_view email);
    // Requires a one-time code for the account and sets the next one.
    void issue_code(std::string_view email, std::string_view code);
    void set_quota(std::string_view email, std::int64_t quota_bytes);
    void set_grant(std::string_view email, std::string_view key, std::string_view level);
    void revoke_grant(std::string_view email, std::string_view key);
    Grants grants(std::int64_t user_id);

    // Checks the credentials; ApiError 400/401 with a `detail` when refused.
    LinkResult link(std::string_view email, std::string_view password, std::string_view otp,
                    std::string_view machine_name, std::string_view machine_id);
    // For the operator's own scripts and tests: no password asked.
    LinkResult link_trusted(std::string_view email, std::string_view machine_name,
                            std::string_view machine_id);
    // The value of an Authorization header; ApiError 401 when not a live token.
    DeviceAuth authenticate(std::string_view authorization);
    // Notes that the device was seen, at most once a minute per device.
    void touch(const DeviceAuth& device);
    void unlink(std::int64_t device_id);

    void set_paused(std::int64_t device_id, bool paused);
    void request_diag(std::int64_t device_id, std::string_view request);
    // The pending request, removed as it is handed out (once per request).
    std::optional<std::string> take_diag_request(std::int64_t device_id);
    void record_update_status(std::int64_t device_id, std::string_view status);

    nlohmann::json list_users();
    nlohmann::json list_devices();

private:
    LinkResult link_user(std::int64_t user_id, std::string_view machine_name,
                         std::string_view machine_id, const std::optional<std::string>& consume_otp);
    void require_device(Db& db, std::int64_t device_id);

    DbPool& db_;
    Clock& clock_;
};

// The `detail` of a link refused only because the account's code is missing.
inline constexpr const char* NEEDS_CODE = "This account needs a two-factor code";

// The grant key form: "*" or a safe relative path; ApiError 400 otherwise.
std::string normalize_grant_key(std::string_view key);
// "rw", "ro" or "none".
bool is_grant_level(std::string_view level);

}  // namespace lumvale::server

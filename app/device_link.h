// Linking this computer to an account, as the setup wizard does it, and
// asking the company's default server for its canonical address. The two
// calls made outside the engine's Api; everything else goes through it.
//
// Both run on a background thread and touch no widget. link_computer blocks
// for up to the link time-out plus the ping time-out.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "app/wizard_form.h"
#include "base/errors.h"

namespace lumvale {

// A link that did not complete. what() is a sentence for the user: the
// wizard shows it after "Could not connect: ". Never holds the token or the
// password.
class LinkError : public IoError {
public:
    using IoError::IoError;
};

// The server linked this computer, but the application configuration could
// not be saved, so it does not count as set up. what() says what to do.
class LinkSettingsError : public LinkError {
public:
    using LinkError::LinkError;
};

struct LinkOptions {
    std::filesystem::path app_conf;  // the application configuration to update
    std::string machine_id;          // the stable machine id sent with the request
    double link_timeout = 30;        // seconds, connect and each wait for the server
    double ping_timeout = 15;
};

// POST form.server + "/api/v1/link-device", then: creates the sync root
// (with parents), writes its config.json as exactly `server`, `token` and
// `server_alts` (owner-only), pings the server with the new token and
// finally reloads, changes and saves the application configuration: `root`
// = form.folder, `interval` = 300, `diag_pubkey` when the ping carries one
// with a non-empty `n`. Gives the ping answer (a JSON object).
//
// Throws LinkError on any failure. When the folder cannot be written or the
// ping fails, nothing of this attempt is left: the folder's previous
// config.json comes back (or the new one goes), and the state folder and
// the sync root go too when this attempt made them and they are empty.
// LinkSettingsError when only the application configuration failed.
nlohmann::json link_computer(const LinkForm& form, const LinkOptions& options);

// GET default_server (trailing "/" removed) + "/api/v1/discover" and the
// answer's server_urls.canonical without trailing "/". "" on any failure
// (the status is not looked at). Never throws.
std::string discover_canonical(const std::string& default_server, double timeout = 6) noexcept;

}  // namespace lumvale

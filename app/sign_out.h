// Signing this computer out of the account, after the dialog's choice:
// remove the login item and end the tray agent, have the server revoke the
// device, delete the local data as chosen, and forget the root in the
// application configuration. The dialog and the return to the wizard are the
// window's; this part has no Qt and runs on a background thread (the unlink
// call may take its whole 15 s).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/login_item.h"

namespace lumvale {

enum class SignOutChoice { keep, remove };

// Why deleting `root` as a whole would be dangerous, or nothing when it is
// safe: the home folder itself, a file-system root, a folder that holds the
// home folder, or a folder without a `.lumvale` state directory. Links are
// resolved first, so a link to the home folder is refused too.
std::optional<std::string> refuse_removal(const std::filesystem::path& root, const std::filesystem::path& home);

struct SignOutRequest {
    std::filesystem::path root;             // the sync root being left
    SignOutChoice choice = SignOutChoice::keep;
    std::filesystem::path home;             // for refuse_removal; empty = this user's
    std::filesystem::path app_conf;         // ~/.lumvale-app.json; empty = this user's
    login_item::LoginItemEnv login;         // to remove the login item
    double unlink_timeout = 15;             // seconds
};

// A request for this user and computer: home folder, configuration file and
// login item of the real environment.
SignOutRequest sign_out_request(const std::filesystem::path& root, SignOutChoice choice);

struct SignOutResult {
    bool unlinked = false;                  // the server answered the unlink call
    bool data_deleted = false;              // the chosen local data is gone
    std::optional<std::string> refused;     // remove refused: nothing was deleted
    bool conf_saved = false;                // root and sidebar_tip_shown removed
    // "Signed out. This computer no longer has access; files remain on the server."
    std::string message;
};

// Everything after the confirmation, in order; each step's failure is
// logged and the next one runs. Never throws.
SignOutResult sign_out_locally(const SignOutRequest& request);

// POST <server>/api/v1/unlink-device with the folder configuration's token,
// no body. True on a 2xx answer; false on any failure. Never throws.
bool unlink_device(const std::filesystem::path& root, double timeout_seconds = 15);

}  // namespace lumvale

// The setup wizard's rules, apart from its widgets: its texts, how the
// typed fields are read, the defaults it offers, the Choose… rule, the link
// request and how its answer is read, and when server discovery may replace
// the SERVER field. Pure functions of their inputs: no disk, no network.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace lumvale {

// The wizard's own texts.
inline constexpr const char* WIZARD_TITLE = "Welcome to Lumenvale";
inline constexpr const char* WIZARD_SUBTITLE = "Enter the details your administrator gave you.";
inline constexpr const char* WIZARD_CHOOSE = "Choose\u2026";
inline constexpr const char* WIZARD_CHOOSER_TITLE = "Where should your Lumenvale folder live?";
inline constexpr const char* WIZARD_LOCATION_HINT =
    "A 'Lumenvale' folder is created here \u2014 all your synced folders live inside it.";
inline constexpr const char* WIZARD_LINK_BUTTON = "Link this computer";
inline constexpr const char* WIZARD_FILL_IN = "Please fill in server, email, password and folder.";
inline constexpr const char* WIZARD_LINKING = "Linking this computer\u2026";
inline constexpr const char* WIZARD_CONNECT_FAILED = "Could not connect: %s";

// The computer name sent when the field is left empty.
inline constexpr const char* FALLBACK_MACHINE_NAME = "computer";
// The sync root's folder name the wizard offers and the Choose… rule keeps.
inline constexpr const char* ROOT_FOLDER_NAME = "Lumenvale";
// The server's `detail` (or body) shown after a refused link is cut here.
inline constexpr std::size_t LINK_FAILURE_MAX_CHARS = 300;

// The form's fields, top to bottom. `name` is the entry's object name.
struct WizardField {
    const char* name;
    const char* caption;
    int width;  // entry width in pixels
};
inline constexpr WizardField WIZARD_FIELDS[] = {
    {"server_entry", "SERVER", 340},
    {"email_entry", "EMAIL", 340},
    {"password_entry", "PASSWORD", 340},
    {"otp_entry", "2FA CODE (only if enabled on your account)", 150},
    {"computer_entry", "THIS COMPUTER", 340},
    {"location_entry", "LOCATION", 260},
};

// The entries' texts as the user left them.
struct TypedFields {
    std::string server;
    std::string email;
    std::string password;
    std::string otp;
    std::string computer;
    std::string folder;
};

// The fields as the link uses them.
struct LinkForm {
    std::string server;        // trimmed, every trailing "/" removed
    std::string email;         // trimmed
    std::string password;      // exactly as typed: blanks may belong to it
    std::string otp;           // trimmed; empty when not given
    std::string machine_name;  // trimmed; FALLBACK_MACHINE_NAME when empty
    std::string folder;        // trimmed, a leading "~" expanded against `home`
};

// The text without white space (ASCII and Unicode spaces) at either end.
std::string trim_blank(std::string_view text);

// The text with every trailing "/" removed.
std::string without_trailing_slashes(std::string_view text);

// Reads the typed fields. Only "~" alone or followed by a separator is this
// user's home; "~name" is left as typed.
LinkForm read_typed_fields(const TypedFields& typed, const std::filesystem::path& home);

// WIZARD_FILL_IN when the server, e-mail, password or folder is empty, else "".
std::string missing_fields_message(const LinkForm& form);

// The computer's host name up to its first ".".
std::string default_machine_name(std::string_view host_name);

// The home folder joined with "Lumenvale".
std::string default_location(const std::filesystem::path& home);

// The Choose… rule: a picked folder whose last name, after removing trailing
// "/" and "\", is exactly "Lumenvale" is used as it is (without those);
// any other folder means a "Lumenvale" folder inside it. "" for "" (the
// chooser was cancelled: the LOCATION entry keeps its text).
std::string chosen_location(std::string_view picked);

// The addresses a linked folder keeps: the one typed and the alternates.
struct ServerList {
    std::string primary;
    std::vector<std::string> alts;
};

// The primary is the typed server without trailing "/". The alternates are
// `server_urls.alts` without trailing "/", empty ones skipped, in the
// server's order; `server_urls.canonical` (without trailing "/") goes first
// among them when it is not empty, not the primary and not already listed.
// Entries of the wrong type are ignored.
ServerList server_list(std::string_view typed_server, const nlohmann::json& server_urls);

// The JSON body of the link request.
nlohmann::json link_request_body(const LinkForm& form, const std::string& machine_id);

// The text of a refused link: a JSON body's `detail`, else the whole body,
// cut to LINK_FAILURE_MAX_CHARS characters. A body with nothing to show
// names the status instead ("the server answered 502 Bad Gateway").
std::string link_failure_text(int status, const std::string& body);

// The canonical address in a discovery answer without trailing "/"; "" when
// the answer has none (or is not an object).
std::string discovered_canonical(const nlohmann::json& answer);

// Whether a discovered address is worth offering: not empty and not the
// default server (both without trailing "/").
bool discovery_offers(std::string_view canonical, std::string_view default_server);

// Whether discovery may replace the SERVER field: only while its text,
// trimmed and without trailing "/", still is the default server. An address
// the user typed is never overwritten.
bool discovery_may_replace(std::string_view field_text, std::string_view default_server);

}  // namespace lumvale

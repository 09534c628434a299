/*
 * Turns what was typed or picked in the wizard into the values a link needs, and reads the
 * server's answers back into text and addresses. read_typed_fields comes first:
 * missing_fields_message and link_request_body work on its cleaned LinkForm, not on the raw
 * entries. A refused link goes through link_failure_text, and server_list decides which addresses
 * to keep. Discovery answers pass through discovered_canonical, then through two yes-or-no rules.
 * JSON values are checked for their type before they are read, so an odd answer gives an empty or
 * shorter result instead of an exception.
 */
#include "app/wizard_form.h"

#include <fmt/printf.h>

#include <algorithm>

#include "base/errors.h"
#include "base/utf8.h"

namespace lumvale {

namespace {

// White space as a Python-style strip() sees it, so a pasted address with a
// no-break space around it still reads as the address.
bool is_blank(unsigned int cp) {
    // The range from 0x2000 ends at 0x200a, so the zero-width space 0x200b counts as content and
    // is not trimmed.
    return (cp >= 0x09 && cp <= 0x0d) || (cp >= 0x1c && cp <= 0x20) || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
           cp == 0x3000;
}

// Both kinds count on every platform, so a backslash path is cut the same way everywhere.
bool is_separator(char c) { return c == '/' || c == '\\'; }

// Text made only of separators comes back empty, which chosen_location uses to recognise a root.
std::string without_trailing_separators(std::string_view text) {
    while (!text.empty() && is_separator(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// A leading "~" (alone or before a separator) as the home folder.
std::string expand_home(const std::string& folder, const std::filesystem::path& home) {
    if (folder.empty() || folder[0] != '~') return folder;
    if (folder.size() > 1 && !is_separator(folder[1])) return folder;
    std::string base = home.string();
    while (base.size() > 1 && is_separator(base.back())) base.pop_back();
    // With "/" as home, "~/Lumenvale" would otherwise become "//Lumenvale". A lone "~" keeps the
    // "/", since clearing it would leave nothing.
    if (base.size() == 1 && is_separator(base[0]) && folder.size() > 1) base.clear();
    return base + folder.substr(1);
}

}  // namespace

// One forward pass notes where the first non-blank starts and where the last one ends. For " a b "
// that is 1 and 4, giving "a b". The starting values are crossed on purpose: if no non-blank turns
// up, begin stays at or above end and the result is empty.
std::string trim_blank(std::string_view text) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        unsigned int cp = 0;
        std::size_t len = utf8_sequence_length(text, i, &cp);
        // Zero means no valid sequence starts here; counting it as one byte keeps the loop moving.
        if (len == 0) {
            len = 1;
            cp = 0xfffd;  // a stray byte is content, never a blank
        }
        if (!is_blank(cp)) {
            begin = std::min(begin, i);
            end = i + len;
        }
        i += len;
    }
    return begin >= end ? std::string() : std::string(text.substr(begin, end - begin));
}

std::string without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

// Blanks are trimmed before slashes, so a slash followed by a space is still removed. The fallback
// name is chosen after trimming, which makes a name of blanks count as empty.
LinkForm read_typed_fields(const TypedFields& typed, const std::filesystem::path& home) {
    LinkForm form;
    form.server = without_trailing_slashes(trim_blank(typed.server));
    form.email = trim_blank(typed.email);
    form.password = typed.password;
    form.otp = trim_blank(typed.otp);
    form.machine_name = trim_blank(typed.computer);
    if (form.machine_name.empty()) form.machine_name = FALLBACK_MACHINE_NAME;
    form.folder = expand_home(trim_blank(typed.folder), home);
    return form;
}

// Expects the cleaned form: a server typed as "//" is already empty by now, while a password of
// one space still counts as filled. The code and the computer name are not required.
std::string missing_fields_message(const LinkForm& form) {
    const bool missing = form.server.empty() || form.email.empty() || form.password.empty() || form.folder.empty();
    return missing ? WIZARD_FILL_IN : "";
}

std::string default_machine_name(std::string_view host_name) {
    return std::string(host_name.substr(0, host_name.find('.')));
}

std::string default_location(const std::filesystem::path& home) { return (home / ROOT_FOLDER_NAME).string(); }

std::string chosen_location(std::string_view picked) {
    if (picked.empty()) return "";
    std::string folder = without_trailing_separators(picked);
    // The file-system root itself: its "Lumenvale" folder.
    if (folder.empty()) return std::string(picked.substr(0, 1)) + ROOT_FOLDER_NAME;
    // Searches for both separators, so the last name is found in a Windows path too. The
    // comparison below is exact, including case.
    const std::size_t cut = folder.find_last_of("/\\");
    const std::string last = cut == std::string::npos ? folder : folder.substr(cut + 1);
    if (last == ROOT_FOLDER_NAME) return folder;
    return folder + static_cast<char>(std::filesystem::path::preferred_separator) + ROOT_FOLDER_NAME;
}

ServerList server_list(std::string_view typed_server, const nlohmann::json& server_urls) {
    ServerList list;
    // Only slashes are removed here, so blanks around the address have to be trimmed beforehand.
    list.primary = without_trailing_slashes(typed_server);
    if (!server_urls.is_object()) return list;
    if (auto alts = server_urls.find("alts"); alts != server_urls.end() && alts->is_array()) {
        for (const auto& alt : *alts) {
            if (!alt.is_string()) continue;
            std::string url = without_trailing_slashes(alt.get<std::string>());
            if (!url.empty()) list.alts.push_back(std::move(url));
        }
    }
    // Handled after the alternates, because the duplicate check needs the finished list with its
    // slashes already removed.
    if (auto c = server_urls.find("canonical"); c != server_urls.end() && c->is_string()) {
        std::string canonical = without_trailing_slashes(c->get<std::string>());
        if (!canonical.empty() && canonical != list.primary &&
            std::find(list.alts.begin(), list.alts.end(), canonical) == list.alts.end()) {
            list.alts.insert(list.alts.begin(), std::move(canonical));
        }
    }
    return list;
}

nlohmann::json link_request_body(const LinkForm& form, const std::string& machine_id) {
    return {{"email", form.email},
            {"password", form.password},
            {"otp", form.otp},
            {"machine_name", form.machine_name},
            {"machine_id", machine_id}};
}

// The whole body is the starting text and is replaced only by a useful `detail`; an empty or null
// one leaves the body in place.
std::string link_failure_text(int status, const std::string& body) {
    std::string text = body;
    // With exceptions turned off, text that is not JSON gives a discarded value, which fails the
    // object test below.
    const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_object()) {
        if (auto d = parsed.find("detail"); d != parsed.end()) {
            if (d->is_string() && !d->get<std::string>().empty()) {
                text = d->get<std::string>();
            } else if (!d->is_string() && !d->is_null()) {
                // A structured detail (a list of field errors) still says more than nothing.
                text = d->dump();
            }
        }
    }
    if (trim_blank(text).empty()) {
        std::string reason = http_reason_phrase(status);
        // Without a known reason phrase the short form avoids a trailing space after the number.
        text = reason.empty() ? fmt::sprintf("the server answered %d", status)
                              : fmt::sprintf("the server answered %d %s", status, reason);
    }
    // The limit counts characters, not bytes, so a multi-byte character is not split.
    return std::string(first_characters(text, LINK_FAILURE_MAX_CHARS));
}

std::string discovered_canonical(const nlohmann::json& answer) {
    if (!answer.is_object()) return "";
    auto urls = answer.find("server_urls");
    if (urls == answer.end() || !urls->is_object()) return "";
    auto c = urls->find("canonical");
    if (c == urls->end() || !c->is_string()) return "";
    return without_trailing_slashes(c->get<std::string>());
}

// Slashes are removed on both sides, so the default address with an extra "/" is not offered as
// something new.
bool discovery_offers(std::string_view canonical, std::string_view default_server) {
    const std::string found = without_trailing_slashes(canonical);
    return !found.empty() && found != without_trailing_slashes(default_server);
}

// An emptied field does not equal the default, so it is left alone as well.
bool discovery_may_replace(std::string_view field_text, std::string_view default_server) {
    return without_trailing_slashes(trim_blank(field_text)) == without_trailing_slashes(default_server);
}

}  // namespace lumvale

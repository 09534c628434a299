/*
 * Turns a sync error into a message a user can act on. error_text joins an exception's message
 * with the server's reason from an HTTP body, and both classify_sync_error overloads end in
 * classify, which checks phrases and the HTTP status in a fixed order and takes the first match.
 * Matching runs on a lower-cased copy without web addresses; a text that matches nothing is shown
 * as its own first line, shortened.
 */
#include "engine/error_wording.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/errors.h"
#include "base/utf8.h"
#include "engine/tls_problem.h"

namespace lumvale {

namespace {

// Limits the quoted text alone; the "Sync problem: " prefix comes on top.
constexpr std::size_t SYNC_PROBLEM_MAX_CHARS = 180;

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The lower-cased text with every web address (from "http://" or "https://"
// up to the next white space) replaced by a blank: host names, ports, paths
// and queries hold numbers and words that say nothing about the failure.
std::string without_urls(const std::string& lowered) {
    std::string out;
    out.reserve(lowered.size());
    std::size_t i = 0;
    while (i < lowered.size()) {
        // npos is the largest value, so std::min gives the nearer match, or npos when neither
        // scheme is left.
        std::size_t at = std::min(lowered.find("http://", i), lowered.find("https://", i));
        if (at == std::string::npos) {
            out.append(lowered, i, std::string::npos);
            break;
        }
        out.append(lowered, i, at - i);
        out += ' ';
        i = at;
        while (i < lowered.size() && !is_space(lowered[i])) ++i;
    }
    return out;
}

// The status of an HTTP status error's text: "NNN Client Error: ..." or
// "NNN Server Error: ..." at the very start.
std::optional<int> leading_status(const std::string& lowered) {
    std::size_t i = 0;
    while (i < lowered.size() && is_space(lowered[i])) ++i;
    std::string_view rest(lowered);
    rest.remove_prefix(i);
    if (rest.size() < 4) return std::nullopt;
    for (std::size_t k = 0; k < 3; ++k) {
        if (!std::isdigit(static_cast<unsigned char>(rest[k]))) return std::nullopt;
    }
    std::string_view after = rest.substr(3);
    // Both markers are 14 characters long with their leading blank and colon. Requiring them keeps
    // a text that merely starts with a number, such as "500 files left", from being read as a
    // status.
    if (after.substr(0, 14) != " client error:" && after.substr(0, 14) != " server error:") {
        return std::nullopt;
    }
    // For "413 client error:" this gives 400 + 10 + 3 = 413.
    return (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
}

template <std::size_t N>
bool contains_any(const std::string& text, const std::array<std::string_view, N>& markers) {
    for (std::string_view m : markers) {
        if (text.find(m) != std::string::npos) return true;
    }
    return false;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

std::string sync_problem_line(std::string_view text) {
    std::string_view t = trimmed(text);
    // The trim above removed leading line breaks, so a text that starts with one still yields its
    // first line with words; this second trim drops blanks left before the break.
    t = trimmed(t.substr(0, t.find_first_of("\r\n")));
    if (t.empty()) return "Sync problem: unknown error";
    return "Sync problem: " + std::string(first_characters(t, SYNC_PROBLEM_MAX_CHARS));
}

// Markers must be lower case, since they are searched in lower-cased text.
constexpr std::array<std::string_view, 6> NAME_LOOKUP_MARKERS = {
    "failed to resolve", "nameresolution", "getaddrinfo", "nodename nor servname",
    "name or service not known", "temporary failure in name resolution"};
constexpr std::array<std::string_view, 6> CONNECTION_MARKERS = {
    "max retries", "connection refused", "timed out", "connectionerror", "connection aborted",
    "newconnectionerror"};

// The order of the checks decides the wording. A 403 whose reason names ransomware protection or a
// read-only folder matches those phrases first; the bare 403 line is left for refusals without a
// known phrase. `status` is empty when none is known, and then the phrases alone decide.
std::string classify(std::string_view text, std::optional<int> status) {
    // Without this, an address with "quota" in its path would be reported as full storage.
    const std::string words = without_urls(lower_ascii(text));
    auto has = [&](std::string_view marker) { return words.find(marker) != std::string::npos; };

    if (has("incomplete file list")) {
        return "Couldn't get a complete file list from the server, so this sync was skipped — your "
               "files are left exactly as they are (nothing re-uploaded or deleted). It clears itself "
               "once the server responds fully; syncing will keep retrying.";
    }
    // A certificate the computer refuses, or HTTPS and plain HTTP mixed up:
    // retrying cannot help, so say what to change.
    if (auto line = tls_problem_line(words)) return *line;
    // Comes before the connection markers because one text can hold both: "max retries" together
    // with "failed to resolve" is told as a name problem.
    if (contains_any(words, NAME_LOOKUP_MARKERS)) {
        return "Can't reach the server — the address won't resolve (DNS/connection). Check your "
               "internet; will keep retrying.";
    }
    if (contains_any(words, CONNECTION_MARKERS)) {
        return "Can't reach the server — connection failed. Will keep retrying.";
    }
    if (status == 401 || has("invalid token")) {
        return "This computer's sign-in has expired — sign out and back in to reconnect.";
    }
    if (has("ransomware protection")) {
        return "This computer was paused by ransomware protection — an unusually large burst of file "
               "changes was detected, which can be a sign of an attack. Upload, library download, and "
               "updates from this computer are blocked. Versions already on the server are kept. Ask "
               "an administrator to review the activity and switch this computer back on in the web "
               "portal, under Team & access.";
    }
    if (has("read-only for") || has("read-only access")) {
        return "A folder is read-only on this computer — your changes are kept here but not uploaded. "
               "An administrator sets this under Team & access in the web portal.";
    }
    if (has("not accessible on this computer")) {
        return "A folder isn't available on this computer by administrator policy. Your other folders "
               "keep syncing normally.";
    }
    if (status == 413 || has("quota")) {
        return "Storage quota exceeded — free up space or upgrade the plan.";
    }
    if (status == 403) {
        return "The server refused a change on this computer — you may no longer have write access to "
               "a folder, or this computer was paused. Nothing new was written.";
    }
    // Uses the text as given, not `words`, so its letter case and addresses are kept.
    return sync_problem_line(text);
}

}  // namespace

std::string error_text(const std::exception& e) {
    std::string text = e.what();
    const auto* status = dynamic_cast<const HttpStatusError*>(&e);
    if (status == nullptr) return text;
    // The server's reason (a refusal by ransomware protection or by a
    // read-only folder) stands in `detail`; without it such refusals would
    // read as a bare 403.
    std::string reason = status->body();
    try {
        // With exceptions off, a body that isn't JSON gives a discarded value, which is no object,
        // so the raw body stays as the reason.
        auto body = nlohmann::json::parse(status->body(), nullptr, false);
        if (body.is_object()) {
            auto detail = body.find("detail");
            if (detail != body.end() && detail->is_string()) reason = detail->get<std::string>();
        }
    } catch (const std::exception&) {
        reason.clear();  // the text alone is better than no text
    }
    if (reason.empty()) return text;
    if (text.empty()) return reason;
    return text + "  " + reason;
}

std::string classify_sync_error(std::string_view text) {
    // Plain text carries no status field, so the status is read from the start of the message, if
    // it has the "NNN Client Error:" or "NNN Server Error:" form.
    return classify(text, leading_status(lower_ascii(text)));
}

std::string classify_sync_error(const std::exception& e) {
    std::string text = error_text(e);
    if (const auto* status = dynamic_cast<const HttpStatusError*>(&e)) {
        // The exception's own status is passed on, so the status checks work whatever its message
        // looks like.
        return classify(text, status->status());
    }
    return classify_sync_error(text);
}

}  // namespace lumvale

/*
 * Converts between absolute Windows paths and "/"-separated provider paths by working on text
 * alone. Both directions first normalize the sync root and trim its trailing separators. Towards
 * the provider, root and path are compared in folded case, and the result is then cut out of the
 * unfolded path. That cut relies on folding to leave byte positions unchanged.
 */
#include "winfod/sync_root_paths.h"

#include <stdexcept>
#include <vector>

#include "base/quote.h"
#include "base/utf8.h"

namespace lumvale::winfod {

namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

// The drive or UNC share that heads a path, and where the rest begins.
std::size_t prefix_length(std::string_view p) {
    if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) return 2;
    // Exactly two separators start a share. With a third one the text counts as an ordinary rooted
    // path and has no prefix.
    if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1]) && (p.size() == 2 || !is_sep(p[2]))) {
        // \\server\share: the share ends at the next separator after it.
        std::size_t server_end = 2;
        while (server_end < p.size() && !is_sep(p[server_end])) ++server_end;
        // "\\server" without a share is a prefix as a whole.
        if (server_end >= p.size()) return p.size();
        // For "\\server\share\a" server_end is 8 and share_end stops at 14, so the rest begins
        // with the separator before "a".
        std::size_t share_end = server_end + 1;
        while (share_end < p.size() && !is_sep(p[share_end])) ++share_end;
        return share_end;
    }
    return 0;
}

// Each range maps to letters of the same UTF-8 length, which rel_from_full depends on; keep to
// that when adding one. 0xD7 is the multiplication sign and 0x3A2 is unassigned, so both stay as
// they are.
unsigned int fold_code_point(unsigned int cp) {
    if (cp >= 'A' && cp <= 'Z') return cp + 32;
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 32;     // Latin-1 capitals
    if (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) return cp + 32;  // Greek capitals
    if (cp >= 0x410 && cp <= 0x42F) return cp + 32;                 // Cyrillic А-Я
    if (cp >= 0x400 && cp <= 0x40F) return cp + 80;                 // Cyrillic Ѐ-Џ
    return cp;
}

std::string trim_trailing_seps(std::string path) {
    std::size_t keep = prefix_length(path);
    // "C:\" keeps its separator: without it the path means "current folder of C:".
    if (keep < path.size() && is_sep(path[keep])) ++keep;
    while (path.size() > keep && is_sep(path.back())) path.pop_back();
    return path;
}

}  // namespace

std::string fold_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        unsigned int cp = 0;
        std::size_t n = utf8_sequence_length(text, i, &cp);
        // A byte that starts no readable sequence is copied unchanged, so the length still holds
        // and the loop moves on.
        if (n == 0) {
            out.push_back(text[i++]);
            continue;
        }
        append_utf8(out, fold_code_point(cp));
        i += n;
    }
    return out;
}

std::string normalize_windows_path(std::string_view path) {
    std::size_t plen = prefix_length(path);
    std::string prefix(path.substr(0, plen));
    for (char& c : prefix)
        if (c == '/') c = '\\';
    std::string_view rest = path.substr(plen);
    bool rooted = !rest.empty() && is_sep(rest.front());
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && is_sep(rest[i])) ++i;
        std::size_t start = i;
        while (i < rest.size() && !is_sep(rest[i])) ++i;
        std::string_view part = rest.substr(start, i - start);
        // Runs of separators were skipped above, so an empty part comes only from a separator at
        // the end.
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // ".." takes back the last kept name but not an earlier "..": "C:\Sync\..\Other"
            // becomes "C:\Other", while the relative "..\..\a" keeps both.
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!rooted && prefix.empty()) parts.push_back(part);
            // ".." above a rooted path stays at the root.
            continue;
        }
        parts.push_back(part);
    }
    std::string out = prefix;
    if (rooted) out += '\\';
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += '\\';
        out += parts[k];
    }
    // Reached for empty input and for paths that cancel out, such as "a\..".
    if (out.empty()) out = ".";
    return out;
}

std::string rel_from_full(std::string_view sync_root, std::string_view full_path) {
    std::string root = trim_trailing_seps(normalize_windows_path(sync_root));
    std::string full = normalize_windows_path(full_path);
    std::string root_key = fold_case(root);
    std::string full_key = fold_case(full);
    if (full_key == root_key) return "";
    std::string head = root_key;
    // The separator belongs to the compared head, or "C:\Sync" would match "C:\Sync2\a.txt". A
    // drive root such as "E:\" already ends in one.
    if (head.empty() || !is_sep(head.back())) head += '\\';
    if (full_key.size() <= head.size() || full_key.compare(0, head.size(), head) != 0)
        throw std::invalid_argument(quote_text(full_path) + " is not under sync root " + quote_text(sync_root));
    // head was measured in folded text but cuts the original: for "C:\Sync" it is 8 bytes long,
    // and "C:\Sync\Docs" leaves "Docs" in its own case.
    std::string rel = full.substr(head.size());
    for (char& c : rel)
        if (c == '\\') c = '/';
    std::size_t a = rel.find_first_not_of('/');
    if (a == std::string::npos) return "";
    std::size_t b = rel.find_last_not_of('/');
    return rel.substr(a, b - a + 1);
}

std::string full_from_rel(std::string_view sync_root, std::string_view rel) {
    std::string out = trim_trailing_seps(normalize_windows_path(sync_root));
    std::size_t i = 0;
    while (i < rel.size()) {
        while (i < rel.size() && rel[i] == '/') ++i;
        std::size_t start = i;
        while (i < rel.size() && rel[i] != '/') ++i;
        // Only slashes were left at the end of rel, so there is no name to add.
        if (i == start) continue;
        if (out.empty() || !is_sep(out.back())) out += '\\';
        out.append(rel.substr(start, i - start));
    }
    return out;
}

}  // namespace lumvale::winfod

/*
 * Turns a path received as text into the one form the server works with, or refuses it with a 400.
 * checked_relpath tests the raw text first and normalizes last, checked_dir adds the empty root
 * case, and parent_folders splits a path that is already in that form.
 */
#include "server/request_path.h"

#include <utf8proc.h>

#include "engine/paths.h"
#include "server/api_error.h"

namespace lumvale::server {

namespace {

// Steps through the text one code point at a time. utf8proc_iterate returns the bytes consumed, 2
// for "é", or a negative number for invalid UTF-8. Empty text passes, so callers must refuse it
// themselves.
bool valid_utf8_without_controls(std::string_view s) {
    auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0 || cp < 0x20 || cp == 0x7F) return false;
        p += n;
        left -= n;
    }
    return true;
}

}  // namespace

std::string checked_relpath(std::string_view raw, std::string_view what) {
    if (raw.empty()) throw ApiError(400, std::string(what) + " is required");
    // A backslash is an ordinary character of a Linux name; taking it for a
    // separator would store a folder path the sender never had.
    if (raw.find('\\') != std::string_view::npos) {
        throw ApiError(400, "Unsafe " + std::string(what) + " refused: backslash in a name");
    }
    if (!path_is_safe(raw) || !valid_utf8_without_controls(raw)) {
        throw ApiError(400, "Unsafe " + std::string(what) +
                                " refused: no absolute paths, '..' or '.' segments, ':' or empty segments");
    }
    return normalize_relpath(raw);
}

std::string checked_dir(std::string_view raw, std::string_view what) {
    // The root has to be answered here, because checked_relpath refuses empty text.
    if (raw.empty()) return "";
    return checked_relpath(raw, what);
}

std::vector<std::string> parent_folders(std::string_view path) {
    std::vector<std::string> out;
    // For "a/b/c.txt" the slashes at 1 and 3 give "a" and "a/b"; the last segment is never added.
    // A leading slash would give an empty first entry.
    for (std::size_t at = path.find('/'); at != std::string_view::npos; at = path.find('/', at + 1)) {
        out.emplace_back(path.substr(0, at));
    }
    return out;
}

}  // namespace lumvale::server

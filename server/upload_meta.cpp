/*
 * Cleans the base-hash tags first, then checks and compares them, so two spellings of one hash
 * agree; the modification time is parsed separately, and bad input of either kind ends in ApiError
 * 400.
 */
#include "server/upload_meta.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "server/api_error.h"

namespace lumvale::server {

namespace {

bool is_hex_digest(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Quotes go only as a pair and just A to F are lowered, so a lone quote or a stray letter stays in
// and fails is_hex_digest.
std::string clean_tag(std::string v) {
    if (v.rfind("W/", 0) == 0) v.erase(0, 2);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    for (auto& c : v) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return v;
}

}  // namespace

std::optional<std::string> upload_base_of(const std::optional<std::string>& if_match,
                                          const std::optional<std::string>& expected_sha) {
    std::optional<std::string> from_header, from_query;
    if (if_match) from_header = clean_tag(*if_match);
    if (expected_sha) from_query = clean_tag(*expected_sha);
    // An empty string still counts as given and is refused here for its length.
    for (const auto* v : {&from_header, &from_query}) {
        if (*v && !is_hex_digest(**v)) throw ApiError(400, "a base hash is 64 hexadecimal digits");
    }
    if (from_header && from_query && *from_header != *from_query) {
        throw ApiError(400, "If-Match and expected_sha name different base versions");
    }
    return from_header ? from_header : from_query;
}

double upload_mtime_of(const std::string& text, double now) {
    if (text.empty()) return now;
    // strtod reports overflow, as for 1e999, through errno, which success does not reset.
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // The end test refuses trailing text (12x) and text without a number; nan and inf parse fully,
    // so isfinite must catch them.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) {
        throw ApiError(400, "mtime must be a number of epoch seconds");
    }
    return v;
}

}  // namespace lumvale::server

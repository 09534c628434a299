/*
 * Copies paths into identity blobs unchanged and takes them back through two checks, encoding
 * first and path shape second.
 */
#include "winfod/file_identity.h"

#include <stdexcept>

#include "base/quote.h"
#include "base/utf8.h"

namespace lumvale::winfod {

std::string encode_identity(std::string_view provider_path) { return std::string(provider_path); }

std::string decode_identity(std::string_view data) {
    if (!is_valid_utf8(data)) throw std::invalid_argument("file identity is not UTF-8 text");
    return std::string(data);
}

bool is_tree_path(std::string_view path) {
    if (path.empty()) return false;
    // The explicit length 3 keeps the NUL in the set; without it the view would end before it.
    if (path.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = path.find('/', start);
        // For the last component the count is npos, which takes the rest of the text. After a
        // trailing slash that rest is empty, so "Docs/" is refused.
        std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::string tree_path_from_identity(std::string_view data) {
    std::string path = decode_identity(data);
    if (!is_tree_path(path)) throw std::invalid_argument("file identity names no file of the tree: " + quote_text(path));
    return path;
}

}  // namespace lumvale::winfod

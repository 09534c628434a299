#include "fod/fp_request_path.h"

#include "fod/provider_item.h"

namespace lumvale::fod {

std::optional<std::string> safe_request_path(std::string_view value) {
    if (value.empty()) return std::string();
    // Absolute paths are not provider paths; the extension never sends them.
    if (value.front() == '/') return std::nullopt;
    if (value.size() >= 2 && value[1] == ':') return std::nullopt;
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7f || c == '\\') return std::nullopt;
    }
    // The query was decoded once; an escape of a dot, a separator, a NUL or
    // of "%" itself left over is a second encoding meant to slip past the
    // checks below. A plain "%" in a name ("100% done.txt") is fine.
    for (std::size_t i = 0; i + 2 < value.size(); ++i) {
        if (value[i] != '%') continue;
        std::string code{value[i + 1], value[i + 2]};
        for (auto& ch : code) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
        if (code == "2e" || code == "2f" || code == "5c" || code == "00" || code == "25") return std::nullopt;
    }
    std::string path = strip_slashes(value);
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        std::string_view part = std::string_view(path).substr(
            start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "." || part == ".." || (part.empty() && !path.empty())) return std::nullopt;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return path;
}

}  // namespace lumvale::fod

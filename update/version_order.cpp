/*
 * Compares versions as number sequences, so 3.100 orders after 3.99.
 */
#include "update/version_order.h"

#include "update/update_settings.h"

namespace lumvale {

std::vector<std::int64_t> _version_tuple(std::string_view text) {
    std::vector<std::int64_t> out;
    while (true) {
        const auto dot = text.find('.');
        // Without a dot, substr(0, npos) takes the whole rest, so the last piece is pushed before
        // the loop ends.
        out.push_back(parse_whole_number(text.substr(0, dot)).value_or(0));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return out;
}

bool version_newer(std::string_view candidate, std::string_view running) {
    return _version_tuple(candidate) > _version_tuple(running);
}

}  // namespace lumvale

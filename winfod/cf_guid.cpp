/*
 * Parses a GUID text in stages: outer blanks and then braces are stripped, the rest is split at
 * the dashes, the group count and widths are checked, and only then are the digits converted. A
 * failure at any stage throws std::invalid_argument quoting the text as it was passed in.
 */
#include "winfod/cf_guid.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace lumvale::cf {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts digits alone, so a sign, a blank or an "0x" is refused. The value cannot overflow,
// because the callers check the widths first and pass at most 8 digits.
std::uint64_t hex_value(std::string_view group, std::string_view whole) {
    std::uint64_t value = 0;
    for (char c : group) {
        int d = hex_digit(c);
        if (d < 0) throw std::invalid_argument("not a GUID: " + std::string(whole));
        value = value * 16 + static_cast<std::uint64_t>(d);
    }
    return value;
}

}  // namespace

GUID guid_from_string(std::string_view text) {
    const std::string_view whole = text;
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    while (!text.empty() && (text.front() == '{' || text.front() == '}')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '{' || text.back() == '}')) text.remove_suffix(1);

    std::vector<std::string_view> groups;
    for (;;) {
        auto dash = text.find('-');
        groups.push_back(text.substr(0, dash));
        if (dash == std::string_view::npos) break;
        text.remove_prefix(dash + 1);
    }
    // Fixed group widths: a shorter or longer group would silently shift
    // the bytes of Data4 or overflow Data1..Data3.
    static constexpr std::size_t WIDTHS[5] = {8, 4, 4, 4, 12};
    // The count is checked before the widths, as the loop below indexes five groups.
    if (groups.size() != 5) throw std::invalid_argument("not a GUID: " + std::string(whole));
    for (std::size_t i = 0; i < 5; ++i)
        if (groups[i].size() != WIDTHS[i]) throw std::invalid_argument("not a GUID: " + std::string(whole));

    GUID guid{};
    guid.Data1 = static_cast<DWORD>(hex_value(groups[0], whole));
    guid.Data2 = static_cast<USHORT>(hex_value(groups[1], whole));
    guid.Data3 = static_cast<USHORT>(hex_value(groups[2], whole));
    // Data4 takes its bytes in text order, so "9C21" and "FDA0B7E51C34" give 9C, 21, FD and so on.
    // The 16 joined digits make exactly 8 pairs.
    std::string tail = std::string(groups[3]) + std::string(groups[4]);
    for (std::size_t i = 0; i < 8; ++i)
        guid.Data4[i] = static_cast<BYTE>(hex_value(std::string_view(tail).substr(i * 2, 2), whole));
    return guid;
}

}  // namespace lumvale::cf

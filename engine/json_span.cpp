#include "engine/json_span.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace lumvale {

namespace {

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// How far a string is read a character at a time before the search for its
// end moves to memchr.
constexpr std::size_t SHORT_STRING = 96;

// One past the closing quote of the string whose opening quote is at `pos`;
// nothing when the text ends first.
std::optional<std::size_t> string_end(std::string_view text, std::size_t pos) {
    const char* const begin = text.data();
    const char* p = begin + pos + 1;
    const char* const end = begin + text.size();
    // Most strings of the large documents are short (names, hashes, keys):
    // a plain look at each character ends them sooner than a library call.
    for (const char* const short_end = p + std::min<std::size_t>(SHORT_STRING, end - p); p < short_end; ++p) {
        if (*p == '"') return static_cast<std::size_t>(p - begin) + 1;
        if (*p == '\\') {
            // An escape: the next character is taken whatever it is.
            if (++p == end) return std::nullopt;
        }
    }
    while (p < end) {
        // The rest of a long string is mostly plain characters: jump to the
        // next quote or backslash rather than looking at each one.
        const void* quote = std::memchr(p, '"', static_cast<std::size_t>(end - p));
        const char* stop = quote ? static_cast<const char*>(quote) : end;
        const void* slash = std::memchr(p, '\\', static_cast<std::size_t>(stop - p));
        if (slash) {
            const char* escaped = static_cast<const char*>(slash) + 1;
            if (escaped == end) return std::nullopt;
            p = escaped + 1;
            continue;
        }
        if (!quote) return std::nullopt;
        return static_cast<std::size_t>(stop - begin) + 1;
    }
    return std::nullopt;
}

bool ends_word(char c) noexcept {
    return is_space(c) || c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}' || c == '"';
}

}  // namespace

std::size_t skip_json_space(std::string_view text, std::size_t pos) noexcept {
    while (pos < text.size() && is_space(text[pos])) ++pos;
    return pos;
}

JsonValueExtent json_value_extent(std::string_view text, std::size_t pos, bool text_may_go_on) {
    const JsonValueExtent cut{text_may_go_on ? JsonValueExtent::cut_short : JsonValueExtent::broken};
    constexpr JsonValueExtent broken{JsonValueExtent::broken};
    if (pos >= text.size()) return cut;
    const char first = text[pos];
    if (first == '"') {
        auto end = string_end(text, pos);
        return end ? JsonValueExtent{JsonValueExtent::whole, *end} : cut;
    }
    if (first == ',' || first == ':' || first == ']' || first == '}') return broken;
    if (first != '{' && first != '[') {
        std::size_t end = pos;
        while (end < text.size() && !ends_word(text[end])) ++end;
        // More text could make the word longer.
        if (end == text.size() && text_may_go_on) return cut;
        return {JsonValueExtent::whole, end};
    }
    // The brackets still open, innermost last: a short string holds the few
    // levels of an entry without a heap allocation for each.
    std::string open(1, first);
    std::size_t i = pos + 1;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            auto after = string_end(text, i);
            if (!after) return cut;
            i = *after;
            continue;
        }
        if (c == '{' || c == '[') {
            open.push_back(c);
        } else if (c == '}' || c == ']') {
            if (open.back() != (c == '}' ? '{' : '[')) return broken;
            open.pop_back();
            if (open.empty()) return {JsonValueExtent::whole, i + 1};
        }
        ++i;
    }
    return cut;
}

}  // namespace lumvale

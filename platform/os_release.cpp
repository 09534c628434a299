// The os-release parser on its own: pure text work that every system's
// build carries, though only Linux has the file.
#include <sstream>

#include "platform/system_facts.h"

namespace lumvale::platform {

namespace {

std::string trimmed_line(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

// Reads the text line by line and drops any line it cannot use instead of failing; when a key
// repeats, the last value wins.
std::map<std::string, std::string> parse_os_release(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = trimmed_line(line);
        if (line.empty() || line[0] == '#') continue;
        auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        std::string key = line.substr(0, eq);
        // A blank, a lowercase letter or any other character outside this set drops the whole
        // line, so `NAME =x` is not accepted.
        if (key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") != std::string::npos) continue;
        std::string raw = line.substr(eq + 1);
        std::string value;
        if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
            for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
                // A backslash yields the character after it, unless that is the closing quote:
                // `"a\"b"` gives a"b, while in `"a\"` the backslash itself is kept.
                if (raw[i] == '\\' && i + 2 < raw.size()) ++i;
                value += raw[i];
            }
        } else if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') {
            value = raw.substr(1, raw.size() - 2);
        } else {
            // Unquoted text, or text with quotes that do not pair up, is kept as it stands.
            value = raw;
        }
        out[key] = value;
    }
    return out;
}

}  // namespace lumvale::platform

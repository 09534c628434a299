// Writing large JSON answers (the manifest) straight into a string, without
// building a document first: a manifest of 100,000 entries is one pass.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumvale::server {

// Appends `s` as a JSON string literal. `s` must be valid UTF-8 (paths are
// checked on the way in); characters beyond ASCII are written as they are.
void append_json_string(std::string& out, std::string_view s);
// The shortest text that reads back as the same double; non-finite values as 0.
void append_json_number(std::string& out, double value);
void append_json_number(std::string& out, std::int64_t value);

}  // namespace lumvale::server

// Reading and writing the JSON files of the engine and the application.
// Everything written escapes non-ASCII characters as \uXXXX so the files are
// plain ASCII whatever the names inside them.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "base/atomic_write.h"

namespace lumvale {

// A file that was read but does not hold valid JSON.
class BadJson : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole file as bytes; IoError when it cannot be opened or read.
std::string read_file_text(const std::filesystem::path& path);

// The parsed file; IoError when unreadable, BadJson when malformed.
nlohmann::json read_json_file(const std::filesystem::path& path);

// Compact (indent < 0) or indented text with non-ASCII escaped.
std::string to_json_text(const nlohmann::json& value, int indent = -1);
std::string to_json_text(const nlohmann::ordered_json& value, int indent = -1);

// Atomic write of the JSON text (plus a final newline when indented).
void write_json_file(const std::filesystem::path& path, const nlohmann::json& value, int indent = -1,
                     const AtomicWriteOptions& options = {});
void write_json_file(const std::filesystem::path& path, const nlohmann::ordered_json& value,
                     int indent = -1, const AtomicWriteOptions& options = {});

}  // namespace lumvale

namespace lumvale {

// Appends `text` as a JSON string literal with non-ASCII escaped as \uXXXX
// (surrogate pairs beyond the BMP); invalid UTF-8 bytes become U+FFFD. For
// the streaming writers of the large documents.
void append_json_string(std::string& out, std::string_view text);

// Appends a double in its shortest round-trip form, always with a fraction or
// exponent so it reads back as a floating-point number ("1700000000.0").
// Non-finite values are written as 0.0 (JSON has no form for them).
void append_json_double(std::string& out, double value);

}  // namespace lumvale

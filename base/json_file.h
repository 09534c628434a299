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

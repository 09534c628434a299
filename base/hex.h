// Bytes written as lowercase hexadecimal digits, two per byte: digests and
// identifiers as they appear in files, requests and logs.
#pragma once

#include <cstddef>
#include <string>

namespace lumvale {

void append_hex_lower(std::string& out, const unsigned char* bytes, std::size_t len);
std::string hex_lower(const unsigned char* bytes, std::size_t len);

}  // namespace lumvale

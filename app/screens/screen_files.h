// Files the screen-state drivers put on a scripted server's other computer:
// seeded bytes (the same on every machine) and a write that makes folders.
#pragma once

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace lumvale {

// `n` bytes from a small seeded generator.
inline std::string random_bytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// Writes a file, creating its folders.
inline void write_file(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) throw std::runtime_error("screens: cannot write " + p.string());
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

}  // namespace lumvale

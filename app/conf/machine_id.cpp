/*
 * Gives this computer an id that stays the same between runs by reading it from a file, or by
 * making a random one and saving it. Reading and writing may both fail without stopping the
 * caller, but a failure of the random source throws.
 */
#include "app/conf/machine_id.h"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "app/conf/home_paths.h"
#include "base/atomic_write.h"
#include "base/json_file.h"

namespace lumvale {

namespace {

std::string trimmed(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t\r\n\v\f");
    return s.substr(b, e - b + 1);
}

}  // namespace

std::string new_machine_id() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        throw std::runtime_error("machine id: the secure random source failed");
    }
    // The high half of byte 6 becomes 4, so 0xAB turns into 0x4B and the 13th digit of the id is
    // 4.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    // The top two bits become 10, so 0xFF turns into 0xBF and the 17th digit is 8, 9, a or b.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += hex[c >> 4];
        out += hex[c & 0x0F];
    }
    return out;
}

std::string stable_machine_id(const std::filesystem::path& path) {
    try {
        // A file that cannot be read and one holding only white space both lead to a new id below.
        std::string id = trimmed(read_file_text(path));
        if (!id.empty()) return id;
    } catch (...) {
    }
    std::string id = new_machine_id();
    try {
        atomic_write(path, id, {.temp_prefix = ".lumvale-machine-id-"});
    } catch (...) {
    }
    return id;
}

std::string stable_machine_id() { return stable_machine_id(home_paths().machine_id_path); }

}  // namespace lumvale

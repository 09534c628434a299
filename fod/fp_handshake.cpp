/*
 * Prepares what the extension needs to reach the host: the shared folder, a random token, and a
 * small JSON file there with the port and token. The port must already be bound when the file is
 * written, since a reader connects to exactly that number.
 */
#include "fod/fp_handshake.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/conf/build_settings.h"
#include "base/errors.h"
#include "base/json_file.h"

namespace lumvale::fod {

namespace fs = std::filesystem;

fs::path app_group_dir_mac() {
    // An unset or empty HOME gives a path relative to the current folder.
    const char* home = std::getenv("HOME");
    fs::path base = home && *home ? fs::path(home) : fs::path(".");
    return base / "Library" / "Group Containers" / (std::string("group.") + APP_ID);
}

std::string make_fphost_token() {
    unsigned char raw[24];
    if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("fphost: no random bytes for the token");
    static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve(32);
    // 24 bytes are exactly 8 groups of three: no padding to leave out.
    for (std::size_t i = 0; i < sizeof raw; i += 3) {
        // Three bytes become four 6-bit indexes: 1, 2, 3 make 66051, which splits into 0, 16, 8, 3
        // and so "AQID".
        unsigned v = (unsigned(raw[i]) << 16) | (unsigned(raw[i + 1]) << 8) | unsigned(raw[i + 2]);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    return out;
}

fs::path write_fphost_handshake(int port, const std::string& token, const fs::path& group_dir) {
    std::error_code ec;
    fs::create_directories(group_dir, ec);
    // An error counts only if the folder is not there afterwards.
    if (ec && !fs::is_directory(group_dir)) throw_io_error("mkdir", group_dir.string(), ec.value());
    nlohmann::ordered_json doc;
    doc["port"] = port;
    doc["token"] = token;
    const fs::path target = group_dir / HANDSHAKE_FILE;
    AtomicWriteOptions options;
    options.temp_name = std::string(HANDSHAKE_FILE) + ".tmp";
    options.owner_only = true;
    write_json_file(target, doc, -1, options);
    return target;
}

}  // namespace lumvale::fod

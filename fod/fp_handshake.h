// How the File Provider extension finds the host: fphost.json in the
// app-group container it shares with the application, holding the port and
// a token made fresh at every start. Owner-only (0600) and replaced in one
// rename, so the extension never reads half a file.
#pragma once

#include <filesystem>
#include <string>

namespace lumvale::fod {

inline constexpr const char* HANDSHAKE_FILE = "fphost.json";

// ~/Library/Group Containers/group.<reverse-DNS id> of this user ($HOME).
std::filesystem::path app_group_dir_mac();

// 24 bytes from the operating system's strong random source as unpadded
// URL-safe Base64: 32 characters of A-Z a-z 0-9 - _. std::runtime_error
// when the source fails.
std::string make_fphost_token();

// Writes {"port": port, "token": token} to group_dir/fphost.json (the
// folder made when missing) and gives the file's path. IoError on failure.
std::filesystem::path write_fphost_handshake(int port, const std::string& token,
                                             const std::filesystem::path& group_dir = app_group_dir_mac());

}  // namespace lumvale::fod

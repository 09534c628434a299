// `lumvale_client init`: connects a folder on this computer to a server
// account.
//
//   lumvale_client init --server http://192.168.1.10:8765 --token T --root ~/Lumenvale
//   lumvale_client init --server http://192.168.1.10:8765 --token - --root ~/Lumenvale <token.txt
//
// The token comes from --token, else from LUMVALE_TOKEN; "--token -" reads
// one line of standard input. Both keep it off the process list.
//
// Writes the folder's config.json (server as typed, token), pings the server
// and prints the account's access. When that fails (no answer, a refusal,
// an answer without the account's grants) init takes back what it wrote: the
// config.json and every folder it created on the way, while empty; folders
// that were there before stay. So init can simply be run again.
#pragma once

#include <string>

#include "engine/cli.h"

namespace lumvale {

inline constexpr const char* TOKEN_ENV = "LUMVALE_TOKEN";
inline constexpr const char* TOKEN_FROM_STDIN = "-";

// The table row of `init`.
SubCommand init_command();

// Runs init; ends with CommandExit (status 1) on a configured folder, an
// unreachable or refusing server or an answer without `username` and
// `permissions`.
int cmd_init(const std::string& server, const std::string& token, const std::string& root, CliIo& io);

}  // namespace lumvale

// `lumvale-devserver serve`: the sync server on one data folder until
// SIGTERM or SIGINT.
#pragma once

#include <string>

#include "server/sync_server.h"

namespace lumvale::server {

// Binds first: a port in use throws IoError (EADDRINUSE) before anything is
// printed. Then prints "listening on HOST:PORT" as the first line on
// standard output, the banner after it (serve_banner.h), and serves.
// `program` is argv[0], for the commands the banner shows. Gives the exit
// status: 0 after a stop signal, 1 when the server could not run.
int serve(const std::string& data, const ServeOptions& options, bool durable, const std::string& program);

}  // namespace lumvale::server

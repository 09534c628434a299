// The command line of lumvale-devserver: `serve` and the admin commands.
//
//   lumvale-devserver serve --data DIR [--host 127.0.0.1] [--port N] [--threads N] [--durable]
//   lumvale-devserver create-user --data DIR --email E --password P [--name N] [--admin]
//                     [--quota-gb G] [--otp CODE]
//   ... (see `lumvale-devserver --help`)
//
// `serve` prints "listening on HOST:PORT" as its first line on standard
// output once it accepts connections (with --port 0 the port is a free one)
// and nothing else there; it stops on SIGTERM or SIGINT. The admin
// commands work on the data folder directly, also while the server runs,
// and print JSON (link-device and release-key print one plain line).
#pragma once

namespace lumvale::server {

// Exit status: 0 done, 1 refused or failed (reason on standard error),
// 2 usage error.
int run_cli(int argc, char** argv);

}  // namespace lumvale::server

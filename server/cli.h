// The command line of lumvale-devserver: `serve` and the admin commands.
//
//   lumvale-devserver serve --data DIR [--host 127.0.0.1] [--port 8765] [--threads N] [--durable]
//   lumvale-devserver create-user --data DIR --email E --password P [--name N] [--admin]
//                     [--quota-gb G] [--otp CODE]
//   lumvale-devserver --version
//   ... (see `lumvale-devserver --help`)
//
// `serve` prints "listening on HOST:PORT" as its first line on standard
// output once it accepts connections (with --port 0 the port is a free one),
// then the address to use and the next commands to run (serve_banner.h); it
// stops on SIGTERM or SIGINT. A port already in use is refused. The admin
// commands work on the data folder directly, also while the server runs,
// and print JSON (link-device and release-key print one plain line).
#pragma once

#include <CLI/CLI.hpp>
#include <memory>

namespace lumvale::server {

class DevserverCli {
public:
    DevserverCli();
    ~DevserverCli();
    DevserverCli(const DevserverCli&) = delete;
    DevserverCli& operator=(const DevserverCli&) = delete;

    // Every command and option, as parsed; open so tests can walk them.
    CLI::App& app();

    // Parses and runs one command. Exit status: 0 done, 1 refused or failed
    // (reason on standard error), 2 usage error.
    int run(int argc, char** argv);

private:
    struct Commands;
    std::unique_ptr<Commands> commands_;
};

// DevserverCli().run(argc, argv).
int run_cli(int argc, char** argv);

}  // namespace lumvale::server

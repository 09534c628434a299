// lumvale-logdecode: the operator's reader of Lumenvale's encrypted logs.
//
//   lumvale-logdecode --key server-diag.pem lumvale-app.log.1 lumvale-app.log
//
// Prints the entries of each file in turn. The passphrase of "$1$" lines is
// this build's unless --passphrase-file names another (first line of the file).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "base/json_file.h"
#include "diag/log_decode.h"

using namespace lumvale;

int main(int argc, char** argv) {
    CLI::App app{"Turns Lumenvale's encrypted log files back into text."};
    std::string key_file;
    std::string passphrase_file;
    std::vector<std::string> logs;
    app.add_option("--key", key_file, "PEM file of the server's RSA private key")
        ->check(CLI::ExistingFile);
    app.add_option("--passphrase-file", passphrase_file,
                   "file whose first line is the log passphrase (default: this build's)")
        ->check(CLI::ExistingFile);
    app.add_option("logs", logs, "log files, oldest first")->required()->check(CLI::ExistingFile);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help exits 0; any usage error exits 2, as the other command lines do.
        return app.exit(e) == 0 ? 0 : 2;
    }

    LogDecodeKeys keys;
    try {
        if (!key_file.empty()) keys.private_key_pem = read_file_text(key_file);
        if (!passphrase_file.empty()) {
            std::string text = read_file_text(passphrase_file);
            keys.passphrase = text.substr(0, text.find_first_of("\r\n"));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumvale-logdecode: %s\n", e.what());
        return 1;
    }

    int status = 0;
    for (const std::string& path : logs) {
        try {
            std::string text = decode_log_file(path, keys);
            std::fwrite(text.data(), 1, text.size(), stdout);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "lumvale-logdecode: %s: %s\n", path.c_str(), e.what());
            status = 1;
        }
    }
    std::fflush(stdout);
    return status;
}

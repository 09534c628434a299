/*
 * Builds the text that gives a newcomer the server's address and the commands to paste into a
 * shell. serve_banner first turns the raw facts into pieces: it resolves the program path, looks
 * for the client from there and quotes the paths as shell words. Then it joins the pieces into
 * lines. It prints nothing itself, but the result depends on the current folder and on which files
 * exist.
 */
#include "server/serve_banner.h"

#include <string_view>

namespace lumvale::server {

namespace fs = std::filesystem;

namespace {

// The program path to print: absolute when it was run by a path, so the
// commands work from any folder; a bare name was found on PATH and stays.
fs::path invoked_path(const std::string& program) {
    if (program.find('/') == std::string::npos) return program;
    return fs::absolute(program).lexically_normal();
}

// lumvale_client from the same build tree when it is there (the build puts
// the server in server/ and the client in engine/), else from PATH.
fs::path client_path(const fs::path& server) {
    if (server.has_parent_path()) {
        // From /b/server/x this gives /b/server/../engine/lumvale_client, normalized to
        // /b/engine/lumvale_client.
        fs::path beside = (server.parent_path() / ".." / "engine" / "lumvale_client").lexically_normal();
        std::error_code ec;
        // With the error_code overload a failed lookup counts as "not there" instead of throwing.
        if (fs::is_regular_file(beside, ec)) return beside;
    }
    return "lumvale_client";
}

bool is_wildcard(const std::string& host) { return host.empty() || host == "0.0.0.0" || host == "::"; }

}  // namespace

std::string shell_word(const std::string& text) {
    constexpr std::string_view safe = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./:@%+=,";
    // Empty text needs the quotes: left bare, the argument would vanish from the command.
    if (!text.empty() && text.find_first_not_of(safe) == std::string::npos) return text;
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote closes them, adds an escaped one and
    // opens them again.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string server_url(const std::string& host, int port, bool tls) {
    std::string shown = host;
    // The wildcard test comes first because "::" also contains a colon and would otherwise be
    // shown as [::].
    if (is_wildcard(host))
        shown = host == "::" ? "[::1]" : "127.0.0.1";
    else if (host.find(':') != std::string::npos)
        shown = "[" + host + "]";
    return (tls ? "https://" : "http://") + shown + ":" + std::to_string(port);
}

std::string serve_banner(const ServeBannerFacts& facts) {
    const fs::path server = invoked_path(facts.program);
    const std::string admin = shell_word(server.string());
    const std::string client = shell_word(client_path(server).string());
    const std::string data = " --data " + shell_word(facts.data.string());
    const std::string url = server_url(facts.host, facts.port, facts.tls);
    const std::string email = " --email you@example.com";

    std::string text = "Server address: " + url + "\n";
    if (is_wildcard(facts.host)) {
        text += std::string("  (from other computers: ") + (facts.tls ? "https" : "http") +
                "://<this computer's address>:" + std::to_string(facts.port) + ")\n";
    }
    // Commands start with two spaces and hints with "  #"; serve_e2e_test.cpp picks out the five
    // commands by that.
    text += "Next, in another terminal:\n";
    text += "  # an account\n";
    text += "  " + admin + " create-user" + data + email + " --password 'choose-a-password'\n";
    text += "  # its access: read and write everywhere\n";
    text += "  " + admin + " grant" + data + email + " --path '*' --level rw\n";
    text += "  # link this computer and connect a sync folder with the device token\n";
    // The ~ stays outside quotes so that the shell expands it.
    text += "  " + admin + " link-device" + data + email + " --machine-id my-computer --name my-computer | " + client +
            " init --server " + url + " --token - --root ~/Lumenvale\n";
    text += "  # sync, and see what a sync would change\n";
    text += "  " + client + " sync --root ~/Lumenvale\n";
    text += "  " + client + " status --root ~/Lumenvale\n";
    text += "Stop the server with Ctrl-C.\n";
    return text;
}

}  // namespace lumvale::server

// A real lumvale-devserver for end-to-end tests.
//
//   DevServer server;                       // started on 127.0.0.1, free port
//   Api api(server.url(), server.user_token());
//   server.admin({"grant", "--email", DevServer::USER_EMAIL, "--path", "Finance", "--level", "ro"});
//   server.kill();  server.restart();       // a crash and a restart, same data
//   DevServer secure({.tls = make_test_certificates(dir)});   // https://127.0.0.1:PORT
//
// The server runs as a child process on a fresh temporary data folder,
// seeded with an administrator and a normal user (grant "*" -> "rw"), each
// with one linked device. Construction returns once the server printed its
// "listening" line, so it accepts connections at once; nothing waits on a
// clock. The destructor stops the server and removes the folder. The child
// is killed with the thread that started it, so a crashed test leaves no
// server behind.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_certificates.h"
#include "tests/support/test_dir.h"

namespace lumvale {

struct DevServerOptions {
    // Serve HTTPS with the server certificate and key of these files.
    std::optional<TestCertificates> tls;
};

class DevServer {
public:
    static constexpr const char* ADMIN_EMAIL = "admin@lumvale.test";
    static constexpr const char* ADMIN_PASSWORD = "admin-pass-1";
    static constexpr const char* ADMIN_MACHINE = "admin-machine";
    static constexpr const char* USER_EMAIL = "user@lumvale.test";
    static constexpr const char* USER_PASSWORD = "user-pass-1";
    static constexpr const char* USER_MACHINE = "user-machine";

    DevServer();
    explicit DevServer(DevServerOptions options);
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // "http://127.0.0.1:PORT" ("https://" when serving TLS), no trailing "/".
    std::string url() const;
    int port() const { return port_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }
    const std::string& admin_token() const { return admin_token_; }
    const std::string& user_token() const { return user_token_; }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }

    // Runs an admin command on the data folder: args[0] is the command,
    // "--data DIR" is added after it. Gives its standard output; throws
    // std::runtime_error with its standard error when it fails.
    std::string admin(std::vector<std::string> args) const;

    // Links a device over HTTP with the account's password; gives its token.
    // Throws std::runtime_error with the server's answer when refused.
    std::string link_device(const std::string& email, const std::string& password,
                            const std::string& machine_id, const std::string& machine_name = "test-pc") const;

    // SIGKILL: the server dies at once, as in a crash.
    void kill();
    // SIGTERM and wait for the exit (SIGKILL after 30 s); gives the exit status.
    int stop();
    // Stops the server when it runs, then starts it again on the same port
    // and data folder.
    void restart();

    // The lumvale-devserver executable: LUMVALE_DEVSERVER when set, else
    // the one built with the tests.
    static std::filesystem::path binary();

private:
    void start(int port);

    TestDir dir_;
    DevServerOptions options_;
    std::filesystem::path data_dir_;
    int port_ = 0;
    pid_t pid_ = -1;
    std::string admin_token_;
    std::string user_token_;
};

}  // namespace lumvale

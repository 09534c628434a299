// The loopback HTTP host the macOS File Provider extension talks to: it
// lists folders, looks items up, gives changes since an anchor and whole,
// verified file contents, all through the provider core (fp_routes.h).
//
// Only 127.0.0.1 is ever bound, and only requests whose "X-FP-Token"
// header equals the token (compared in constant time) get past the door:
// anything else is 401 before a path is even looked at. Only GET is
// served (other methods 501); request bodies are capped, so a client
// cannot make the host buffer much. Every answer closes its connection.
//
// One thread per request (the HTTP library's pool) plus the serving loop's
// own; the core is shared and stateless. start() and stop() from one
// thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "fod/provider_core.h"

namespace httplib {
class Server;
}

namespace lumvale::fod {

inline constexpr const char* LOOPBACK_HOST = "127.0.0.1";
// Bytes of request body read at most; the protocol has none.
inline constexpr std::size_t FP_MAX_BODY = 64 * 1024;

struct FpHostOptions {
    // Where content requests make their private folders; the system's
    // temporary folder when empty.
    std::filesystem::path temp_root;
};

class FileProviderHost {
public:
    // Binds at once (port 0: the system picks a free one). A host other than
    // 127.0.0.1 is std::invalid_argument; a bind that fails, IoError.
    FileProviderHost(std::shared_ptr<const ProviderCore> core, std::string token,
                     const std::string& host = LOOPBACK_HOST, int port = 0, FpHostOptions options = {});
    ~FileProviderHost();
    FileProviderHost(const FileProviderHost&) = delete;
    FileProviderHost& operator=(const FileProviderHost&) = delete;

    int port() const { return port_; }
    const std::string& token() const { return token_; }

    // Serves on a background thread; gives the host itself.
    FileProviderHost& start();
    // Ends the serving loop, waits for it, and closes the socket (also on a
    // host never started).
    void stop();

private:
    void install_routes();
    void run_loop();

    std::shared_ptr<const ProviderCore> core_;
    std::string token_;
    FpHostOptions options_;
    std::unique_ptr<httplib::Server> server_;
    std::thread loop_;
    int port_ = 0;
    bool stopped_ = false;
};

// True when `given` equals `token`, in time that does not depend on where
// they differ.
bool token_matches(const std::string& given, const std::string& token);

}  // namespace lumvale::fod

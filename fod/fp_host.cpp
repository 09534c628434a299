#include "fod/fp_host.h"

#include <httplib.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "base/errors.h"
#include "fod/fp_routes.h"

namespace lumvale::fod {

namespace {

constexpr std::size_t SEND_PIECE = 1 << 20;

}  // namespace

bool token_matches(const std::string& given, const std::string& token) {
    if (given.size() != token.size() || token.empty()) return false;
    return CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

FileProviderHost::FileProviderHost(std::shared_ptr<const ProviderCore> core, std::string token,
                                   const std::string& host, int port, FpHostOptions options)
    : core_(std::move(core)), token_(std::move(token)), options_(std::move(options)),
      server_(std::make_unique<httplib::Server>()) {
    // Anything but the loopback address would offer the user's files to
    // the network.
    if (host != LOOPBACK_HOST) throw std::invalid_argument("fphost: refusing to listen on " + host + ", only on 127.0.0.1");
    if (token_.empty()) throw std::invalid_argument("fphost: empty token");
    install_routes();
    if (port == 0) {
        port_ = server_->bind_to_any_port(host);
        if (port_ < 0) throw IoError("fphost: cannot bind 127.0.0.1");
    } else {
        if (!server_->bind_to_port(host, port)) throw IoError("fphost: cannot bind 127.0.0.1:" + std::to_string(port));
        port_ = port;
    }
}

FileProviderHost::~FileProviderHost() { stop(); }

void FileProviderHost::install_routes() {
    auto& svr = *server_;
    svr.set_payload_max_length(FP_MAX_BODY);
    // One request per connection: the extension opens a new one each time.
    svr.set_keep_alive_max_count(1);
    // Headers and body leave in separate writes: without this the body waits
    // for the delayed acknowledgement of the headers.
    svr.set_tcp_nodelay(true);
    svr.set_read_timeout(30, 0);
    svr.set_write_timeout(60, 0);
    // The door: nothing else runs for a request without the right token.
    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (!token_matches(req.get_header_value("X-FP-Token"), token_)) {
            res.status = 401;
            res.set_content(fp_error_body("unauthorized"), "application/json");
            return httplib::Server::HandlerResponse::Handled;
        }
        // The protocol has no bodies: a length that is not a number, or one
        // above the cap, is refused before a byte of it is read.
        if (req.has_header("Content-Length")) {
            const std::string length = req.get_header_value("Content-Length");
            if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos) {
                res.status = 400;
                res.set_content(fp_error_body("malformed request"), "application/json");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (length.size() > 12 || std::stoull(length) > FP_MAX_BODY) {
                res.status = 413;
                res.set_content(fp_error_body("request body too large"), "application/json");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    svr.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        QueryFn query = [&req](const std::string& name) -> std::optional<std::string> {
            if (!req.has_param(name.c_str())) return std::nullopt;
            std::string v = req.get_param_value(name.c_str());
            if (v.empty()) return std::nullopt;
            return v;
        };
        FpAnswer answer = answer_fp_request(*core_, req.path, query, options_.temp_root);
        res.status = answer.status;
        // A body of known length handed out piece by piece goes out as it
        // is: the library compresses only bodies it holds itself, and on
        // loopback compressing a listing or a file costs more than it saves.
        auto body = std::make_shared<std::string>(std::move(answer.body));
        res.set_content_provider(body->size(), answer.content_type.c_str(),
                                 [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     const std::size_t n = std::min<std::size_t>(length, SEND_PIECE);
                                     return sink.write(body->data() + offset, n);
                                 });
    });
    auto not_served = [](const httplib::Request&, httplib::Response& res) {
        res.status = 501;
        res.set_content(fp_error_body("not implemented"), "application/json");
    };
    svr.Post(".*", not_served);
    svr.Put(".*", not_served);
    svr.Patch(".*", not_served);
    svr.Delete(".*", not_served);
    svr.Options(".*", not_served);
}

void FileProviderHost::run_loop() {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    loop_ = std::thread([this, ended] {
        server_->listen_after_bind();
        ended->store(true);
    });
    // stop() must find the loop running, or it could not end it; a loop that
    // could not start at all ends on its own.
    while (!server_->is_running() && !ended->load()) std::this_thread::yield();
}

FileProviderHost& FileProviderHost::start() {
    if (loop_.joinable() || stopped_) return *this;
    run_loop();
    return *this;
}

void FileProviderHost::stop() {
    if (stopped_) return;
    stopped_ = true;
    if (!loop_.joinable()) {
        // Never started: run the loop only so that stopping closes the socket.
        run_loop();
    }
    server_->stop();
    if (loop_.joinable()) loop_.join();
}

}  // namespace lumvale::fod

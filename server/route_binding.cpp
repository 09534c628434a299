/*
 * Wraps handler functions in lambdas that run them through answer. The lambdas keep a reference to
 * the Services object, which must therefore outlive the HTTP server holding them, while the
 * handler pointer is copied.
 */
#include "server/route_binding.h"

namespace lumvale::server {

httplib::Server::Handler bind_plain(Services& services, PlainHandler handler) {
    return [&services, handler](const httplib::Request& req, httplib::Response& res) {
        answer(req, res, [&] { handler(services, req, res); });
    };
}

httplib::Server::HandlerWithContentReader bind_with_body(Services& services, BodyHandler handler) {
    return [&services, handler](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) {
        Body body(req, reader);
        answer(req, res, [&] { handler(services, req, res, body); }, &body);
    };
}

}  // namespace lumvale::server

// Turning the handler functions of the route files into cpp-httplib handlers
// that answer errors as JSON (see answer()).
#pragma once

#include <httplib.h>

#include "server/http_support.h"
#include "server/services.h"

namespace lumvale::server {

using PlainHandler = void (*)(Services&, const httplib::Request&, httplib::Response&);
using BodyHandler = void (*)(Services&, const httplib::Request&, httplib::Response&, Body&);

httplib::Server::Handler bind_plain(Services& services, PlainHandler handler);

// For methods that may carry a body: the body reaches the handler through a
// content reader, so it is never buffered whole, and whatever the handler
// leaves unread is drained before the answer.
httplib::Server::HandlerWithContentReader bind_with_body(Services& services, BodyHandler handler);

}  // namespace lumvale::server

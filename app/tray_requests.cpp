#include "app/tray_requests.h"

namespace lumvale {

namespace {

std::string trimmed(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    const auto first = s.find_first_not_of(ws);
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

}  // namespace

RequestRoute route_request(const std::string& request) {
    RequestRoute route;
    if (request == "screen") {
        route.screen_signals = 1;
        return route;
    }
    if (request == "update") {
        route.update = true;
        return route;
    }
    std::size_t start = 0;
    while (start <= request.size()) {
        std::size_t comma = request.find(',', start);
        if (comma == std::string::npos) comma = request.size();
        const std::string piece = trimmed(request.substr(start, comma - start));
        if (piece == "screen") {
            ++route.screen_signals;
        } else if (!piece.empty()) {
            route.checks.push_back(piece);
        }
        start = comma + 1;
    }
    return route;
}

std::string slot_text(const std::string& request) { return request.substr(0, 200); }

}  // namespace lumvale

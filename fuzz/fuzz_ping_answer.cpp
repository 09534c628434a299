// The server's ping answer: who the device is, its grants, where the server lives.
#include <nlohmann/json.hpp>
#include <string>

#include "engine/http_client.h"
#include "engine/ping_answer.h"
#include "engine/planner.h"
#include "fuzz/fuzz_target.h"

using namespace lumvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // With exceptions turned off, text that is not JSON comes back as a discarded value instead of
    // a throw.
    nlohmann::json answer = nlohmann::json::parse(data, data + size, nullptr, false);
    if (answer.is_discarded()) return 0;
    PingAnswer ping;
    try {
        ping = read_ping_answer(answer, "http://127.0.0.1/api/v1/ping");
    } catch (const InvalidAnswer&) {
        // InvalidAnswer is the accepted refusal; any other exception escapes and counts as a
        // finding.
        return 0;
    }
    for (const auto& url : ping.alts) fuzz_check(!url.empty() && url.back() != '/');
    fuzz_check(ping.canonical.empty() || ping.canonical.back() != '/');
    fuzz_check(ping.diag_request.size() <= 800);
    if (ping.permissions) {
        for (const char* path : {"a.txt", "Team/a.txt", "Team/Sub/b", "*/x"}) {
            auto level = access_level(*ping.permissions, ping.is_admin, path);
            if (ping.is_admin) fuzz_check(level && *level == "rw");
            if (level) fuzz_check(*level != "none");
        }
    }
    return 0;
}

// The operator's `diag_request` on a ping answer, as the window's storage
// refresh and the tray agent route it. Only the allow-listed checks may ever
// run, each at most once per request; any other name is refused with its
// ERROR line, and only "screen" and "update" on their own reach the
// window's capture and update queues.
//
// Input: the ping answer's body.
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/storage_refresh.h"
#include "app/tray_requests.h"
#include "base/clock.h"
#include "diag/log.h"
#include "diagnostics/diag_check_gate.h"
#include "diagnostics/diag_checks.h"
#include "diagnostics/run_diag_check.h"
#include "diagnostics/send_diagnostics.h"
#include "engine/api.h"
#include "engine/http_client.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/scratch_store.h"

using namespace lumvale;

namespace {

// Keeps the lines the routing logs instead of printing them.
class Recorder : public LogHandler {
public:
    void emit(const LogRecord& record) override {
        std::lock_guard<std::mutex> g(mutex);
        lines.push_back(record.message);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> g(mutex);
        return std::exchange(lines, {});
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

Recorder& recorder() {
    static const std::shared_ptr<Recorder> r = [] {
        auto made = std::make_shared<Recorder>();
        lumvale::log.clear_handlers();
        lumvale::log.add_handler(made);
        return made;
    }();
    return *r;
}

bool allowed(const std::string& name) {
    for (const auto& c : DIAG_CHECKS) {
        if (name == c.name) return true;
    }
    return false;
}

// The window: one storage refresh whose ping gives `answer`.
void window_routing(const nlohmann::json& answer) {
    std::vector<std::string> posted;
    StorageRefresh refresh;
    refresh.ping = [&](double) { return answer; };
    refresh.manifest = [] { return nlohmann::json{{"files", nlohmann::json::array()}}; };
    refresh.post = [&](const std::string& kind, nlohmann::json) { posted.push_back(kind); };
    refresh_meta(refresh);

    const nlohmann::json* req = answer.is_object() && answer.contains("diag_request") ? &answer["diag_request"] : nullptr;
    const bool screen = req && *req == "screen";
    const bool update = req && *req == "update";
    int screens = 0, updates = 0, metas = 0, unknown = 0;
    for (const auto& kind : posted) {
        if (kind == "screencap") {
            ++screens;
        } else if (kind == "remote_update") {
            ++updates;
        } else if (kind == "meta") {
            ++metas;
        } else {
            ++unknown;  // a kind the view's queue does not know
        }
    }
    fuzz_check(unknown == 0);
    fuzz_check(screens == (screen ? 1 : 0));
    fuzz_check(updates == (update ? 1 : 0));
    fuzz_check(metas <= 1);
}

// The tray: the poll keeps the request, the pass relays it.
void tray_routing(const nlohmann::json& answer) {
    if (!answer.is_object() || !answer.contains("diag_request") || !answer["diag_request"].is_string()) return;
    const std::string req = answer["diag_request"].get<std::string>();
    if (req.empty()) return;
    const std::string slot = slot_text(req);
    fuzz_check(slot.size() <= 200);
    const RequestRoute route = route_request(slot);
    if (route.update) {
        fuzz_check(slot == "update" && route.checks.empty() && route.screen_signals == 0);
        return;
    }

    FakeClock clock;
    auto gate = std::make_shared<DiagCheckGate>(&clock);
    std::vector<std::string> ran;   // names the runner was handed past the gate
    std::vector<std::string> sent;  // reports the checks sent
    DiagCheckEnv env;
    env.app_conf = fuzz::scratch_store().root() / "no-app-conf.json";
    env.clock = &clock;
    env.selfcheck = [] { return std::optional<std::string>("selfcheck: ok"); };
    auto runner = gated_diag_check_runner(gate, [&](const std::string& name) {
        ran.push_back(name);
        return run_diag_check(name, DiagCheckRun{env, [&](const std::string& reason) {
                                                     sent.push_back(reason);
                                                     return true;
                                                 }});
    });
    recorder().take();
    for (const auto& name : route.checks) runner(name);
    const auto lines = recorder().take();

    std::set<std::string> wanted_allowed;
    std::size_t refused = 0;
    for (const auto& name : route.checks) {
        fuzz_check(!name.empty() && name != "screen");
        if (allowed(trimmed_check_name(name))) {
            wanted_allowed.insert(trimmed_check_name(name));
        }
    }
    for (const auto& name : ran) {
        if (!allowed(trimmed_check_name(name))) ++refused;
    }
    // Each allow-listed name runs once; nothing else is ever sent.
    fuzz_check(sent.size() == wanted_allowed.size());
    std::set<std::string> sent_set(sent.begin(), sent.end());
    fuzz_check(sent_set.size() == sent.size());
    for (const auto& name : wanted_allowed) fuzz_check(sent_set.count(diag_check_reason(name)) == 1);
    std::size_t refusals = 0;
    for (const auto& line : lines) {
        if (line.rfind("remote diag: unknown/blocked check ", 0) == 0) ++refusals;
    }
    fuzz_check(refusals == refused);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    recorder();
    HttpResponse body;
    body.status = 200;
    body.url = "http://127.0.0.1/api/v1/ping";
    body.body.assign(reinterpret_cast<const char*>(data), size);
    nlohmann::json answer;
    try {
        answer = decode_answer(body);
    } catch (const InvalidAnswer&) {
        return 0;
    }
    window_routing(answer);
    tray_routing(answer);
    recorder().take();
    return 0;
}

/*
 * Drives both start-up steps with a made-up environment and checks what each keeps, starts and
 * logs. The environment's callbacks write to a Recorder, which the table loops compare with the
 * expected values. The failure cases throw from the configuration, the start or the log, and
 * expect null back with no exception.
 */
#include "fod/fod_window_steps.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace lumvale::fod {
namespace {

using nlohmann::json;

struct Recorder {
    std::vector<std::string> lines;
    int windows_starts = 0;
    int mac_enables = 0;
};

// The callbacks hold the recorder by reference, so it must outlive the environment. Without a
// windows function the start succeeds with a shared int, which is enough because the tests only
// compare the result with null.
FodStepEnv env_for(Recorder& r, std::string platform, std::function<json()> conf,
                   std::function<StartedLayer()> windows = nullptr, bool mac_gives_host = true) {
    FodStepEnv env;
    env.platform = std::move(platform);
    env.load_conf = std::move(conf);
    env.start_windows = [&r, windows] {
        // Counted before the start function runs, so a start that throws still shows as one
        // attempt.
        ++r.windows_starts;
        return windows ? windows() : std::make_shared<int>(1);
    };
    env.enable_macos = [&r, mac_gives_host]() -> std::shared_ptr<FileProviderHost> {
        ++r.mac_enables;
        if (!mac_gives_host) return nullptr;
        // The host is a real one: its constructor binds a free loopback port, though no test here
        // starts serving on it. The core gets an empty configuration and is never asked for
        // anything.
        auto core = std::make_shared<ProviderCore>([] { return json::object(); }, nullptr);
        return std::make_shared<FileProviderHost>(core, "tok");
    };
    env.log_line = [&r](const std::string& line) { r.lines.push_back(line); };
    return env;
}

TEST(WindowsStep, AsTheCasesSay) {
    struct Case {
        const char* name;
        std::string platform;
        std::function<json()> conf;
        // Null takes the succeeding start of env_for.
        std::function<StartedLayer()> start;
        bool want_kept;
        int want_starts;
        std::vector<std::string> want_lines;
    } cases[] = {
        {"switch absent", "win32", [] { return json{{"server", "x"}}; }, nullptr, false, 0, {}},
        {"switch false", "win32", [] { return json{{"fod_windows", false}}; }, nullptr, false, 0, {}},
        {"switch a string is not true", "win32", [] { return json{{"fod_windows", "yes"}}; }, nullptr, false, 0, {}},
        {"not Windows", "linux", [] { return json{{"fod_windows", true}}; }, nullptr, false, 0, {}},
        {"started", "win32", [] { return json{{"fod_windows", true}}; }, nullptr, true, 1,
         {"Files-On-Demand: Cloud Filter sync root registered"}},
        {"Cloud Files missing", "win32", [] { return json{{"fod_windows", true}}; },
         []() -> StartedLayer { throw CloudFilterUnavailable("cldapi.dll not found"); }, false, 1,
         {"Files-On-Demand unavailable: CloudFilterUnavailable('cldapi.dll not found')"}},
        {"configuration unreadable", "win32", []() -> json { throw IoError("config.json: No such file"); }, nullptr,
         false, 0, {"Files-On-Demand unavailable: IoError('config.json: No such file')"}},
    };
    for (const auto& c : cases) {
        // A fresh recorder for each case, so counts and lines do not carry over.
        Recorder r;
        auto kept = _maybe_enable_windows_fod(env_for(r, c.platform, c.conf, c.start));
        EXPECT_EQ(kept != nullptr, c.want_kept) << c.name;
        EXPECT_EQ(r.windows_starts, c.want_starts) << c.name;
        EXPECT_EQ(r.lines, c.want_lines) << c.name;
        // The Windows step must leave the other platform's callback alone, whatever the outcome.
        EXPECT_EQ(r.mac_enables, 0) << c.name;
    }
}

TEST(WindowsStep, AFailingLogIsIgnored) {
    Recorder r;
    // The start has to fail first: that leads into the handler whose log call then throws as well.
    auto env = env_for(r, "win32", [] { return json{{"fod_windows", true}}; },
                       []() -> StartedLayer { throw CloudFilterUnavailable("x"); });
    env.log_line = [](const std::string&) { throw std::runtime_error("log broke"); };
    // The comparison sits inside the no-throw check, so one call proves both that nothing escapes
    // and that null comes back.
    EXPECT_NO_THROW(EXPECT_EQ(_maybe_enable_windows_fod(env), nullptr));
}

TEST(MacStep, AsTheCasesSay) {
    struct Case {
        const char* name;
        std::string platform;
        std::function<json()> conf;
        // False makes the enabling call return null without throwing: one attempt is counted, but
        // nothing is kept or logged.
        bool host_comes_back;
        bool want_kept;
        int want_enables;
        std::vector<std::string> want_lines;
    } cases[] = {
        {"switch absent", "darwin", [] { return json::object(); }, true, false, 0, {}},
        {"not macOS", "linux", [] { return json{{"fod_macos", true}}; }, true, false, 0, {}},
        {"registered", "darwin", [] { return json{{"fod_macos", true}}; }, true, true, 1,
         {"Files-On-Demand: File Provider domain registered"}},
        {"framework unreachable: nothing logged", "darwin", [] { return json{{"fod_macos", true}}; }, false, false, 1,
         {}},
        {"configuration unreadable: nothing logged", "darwin", []() -> json { throw IoError("gone"); }, true, false, 0,
         {}},
    };
    for (const auto& c : cases) {
        Recorder r;
        // The null start function only selects the default, which must not be called here, as the
        // last check confirms.
        auto kept = _maybe_enable_macos_fod(env_for(r, c.platform, c.conf, nullptr, c.host_comes_back));
        EXPECT_EQ(kept != nullptr, c.want_kept) << c.name;
        EXPECT_EQ(r.mac_enables, c.want_enables) << c.name;
        EXPECT_EQ(r.lines, c.want_lines) << c.name;
        EXPECT_EQ(r.windows_starts, 0) << c.name;
    }
}

}  // namespace
}  // namespace lumvale::fod

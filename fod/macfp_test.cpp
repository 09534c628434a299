/*
 * Drives the File Provider decisions against a fake framework that answers as its fields say and
 * records what it was asked. The tests go from the blocking wait, through registering, removing
 * and signalling a domain, up to enable(), which combines host start and registration. Results are
 * checked together with the recorded calls or host starts, so a step that should have been skipped
 * is noticed. The last test uses the real binding of the build instead of the fake.
 */
#include "fod/macfp.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "base/errors.h"

namespace lumvale::fod::macfp {
namespace {

// The framework as the tests want it: what it answers and what it was asked.
class FakeFramework : public FileProviderFramework {
public:
    bool is_available = true;
    std::optional<std::string> add_error;
    bool answer_add = true;      // false: the completion never comes
    bool answer_on_thread = false;
    bool has_manager = true;
    // Recorded before any answer is given, so a call that ends in an error still counts.
    std::vector<std::string> calls;

    bool available() const override { return is_available; }
    void add_domain(const std::string& id, const std::string& name, Completion done) override {
        calls.push_back("add " + id + " " + name);
        if (!answer_add) return;
        if (answer_on_thread) {
            // The thread is detached and may outlive this object, so it takes copies of the
            // handler and the error and never touches `this`.
            std::thread([done, e = add_error] { done(e); }).detach();
        } else {
            done(add_error);
        }
    }
    void remove_domain(const std::string& id, const std::string&, Completion done) override {
        calls.push_back("remove " + id);
        // Reports an error every time, which lets the tests show that remove_domain() swallows it.
        done(std::string("not there"));
    }
    bool signal_working_set(const std::string& id, const std::string&, Completion done) override {
        calls.push_back("signal " + id);
        // Leaves `done` uncalled; signal_working_set() then completes the wait itself, or it would
        // block for the whole working-set timeout.
        if (!has_manager) return false;
        done(std::nullopt);
        return true;
    }
};

TEST(RunBlocking, WaitsForTheHandlerOrGivesUp) {
    // The handler fires inside the call, before the wait begins. The wait checks the flag first,
    // so the early notification is not lost.
    EXPECT_EQ(_run_blocking([](Completion done) { done(std::nullopt); }), std::nullopt);
    EXPECT_EQ(_run_blocking([](Completion done) { std::thread([done] { done(std::string("boom")); }).detach(); }),
              std::optional<std::string>("boom"));
    try {
        _run_blocking([](Completion) {}, 0.05);
        ADD_FAILURE() << "a handler never called did not time out";
    } catch (const PlatformTimeout& e) {
        EXPECT_STREQ(e.what(), "File Provider call did not complete in 0.05s");
    }
    try {
        // Zero is formatted as "0" and gets ".0" appended, while 0.05 above already has its point
        // and stays as it is.
        _run_blocking([](Completion) {}, 0.0);
        ADD_FAILURE();
    } catch (const PlatformTimeout& e) {
        EXPECT_STREQ(e.what(), "File Provider call did not complete in 0.0s");
    }
}

TEST(RegisterDomain, DecisionsAsTheCasesSay) {
    struct Case {
        const char* name;
        bool available;
        std::optional<std::string> error;
        bool on_thread;
        std::string want;  // "domain", "nothing", or the error text
    } cases[] = {
        {"framework unreachable", false, std::nullopt, false, "nothing"},
        {"registered", true, std::nullopt, false, "domain"},
        {"registered, answer on another thread", true, std::nullopt, true, "domain"},
        {"platform error", true, "not entitled", false, "addDomain failed: not entitled"},
    };
    for (const auto& c : cases) {
        FakeFramework fw;
        fw.is_available = c.available;
        fw.add_error = c.error;
        fw.answer_on_thread = c.on_thread;
        std::string got;
        try {
            auto d = register_domain(fw, "com.example.fod", "Lumenvale");
            // Folds the three outcomes, a domain, nothing or an exception's text, into one string
            // for the table.
            got = d ? "domain" : "nothing";
            if (d) {
                EXPECT_EQ(d->identifier, "com.example.fod") << c.name;
            }
        } catch (const std::runtime_error& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.want) << c.name;
        // An unavailable framework must not be asked at all; otherwise there is exactly one add,
        // with no retry after an error.
        EXPECT_EQ(fw.calls.size(), c.available ? 1u : 0u) << c.name;
    }
}

TEST(DomainHelpers, RemoveAndSignalNeverFail) {
    FakeFramework fw;
    // The fake answers "not there", yet nothing is thrown.
    remove_domain(fw, "d", "n");
    fw.has_manager = false;
    signal_working_set(fw, "d", "n");  // no manager: returns without error
    fw.has_manager = true;
    signal_working_set(fw, "d", "n");
    EXPECT_EQ(fw.calls, (std::vector<std::string>{"remove d", "signal d", "signal d"}));
    FakeFramework off;
    off.is_available = false;
    // Also covers the default identifier and name; the empty call list proves that available() is
    // checked before anything else.
    remove_domain(off);
    signal_working_set(off);
    EXPECT_TRUE(off.calls.empty());
    EXPECT_EQ(domain_identifier().substr(domain_identifier().size() - 4), ".fod");
}

TEST(Enable, ReturnsTheHostOnlyWhenEverythingWorked) {
    struct Case {
        const char* name;
        std::string platform;
        bool available;
        std::optional<std::string> add_error;
        bool host_fails;
        bool want_host;
        std::string want_err;
        // Tells apart cases that all return no host: on "linux" the platform check comes first and
        // nothing starts, whereas an unreachable framework is noticed only after the host has
        // started, giving 1 and no error line.
        int want_starts;
    } cases[] = {
        {"not macOS", "linux", true, std::nullopt, false, false, "", 0},
        {"registered", "darwin", true, std::nullopt, false, true, "", 1},
        {"framework unreachable", "darwin", false, std::nullopt, false, false, "", 1},
        {"registration refused", "darwin", true, "unsigned", false, false,
         "[fod] macOS Files-On-Demand not enabled: RuntimeError('addDomain failed: unsigned')\n", 1},
        {"host does not start", "darwin", true, std::nullopt, true, false,
         "[fod] macOS Files-On-Demand not enabled: IoError('no config')\n", 1},
    };
    for (const auto& c : cases) {
        FakeFramework fw;
        fw.is_available = c.available;
        fw.add_error = c.add_error;
        std::ostringstream err;
        int starts = 0;
        EnableOptions options;
        options.platform = c.platform;
        options.err = &err;
        options.start_host = [&](const Store&) -> std::shared_ptr<FileProviderHost> {
            // Counted before the throw, so a host that fails to start still shows as one attempt.
            ++starts;
            if (c.host_fails) throw IoError("no config");
            auto core = std::make_shared<ProviderCore>([] { return nlohmann::json::object(); }, nullptr);
            return std::make_shared<FileProviderHost>(core, "t0k3n");
        };
        auto host = enable(Store("/nonexistent-root"), fw, options);
        EXPECT_EQ(host != nullptr, c.want_host) << c.name;
        EXPECT_EQ(err.str(), c.want_err) << c.name;
        EXPECT_EQ(starts, c.want_starts) << c.name;
    }
}

TEST(Enable, TheSystemFrameworkOfThisBuildIsUnavailable) {
    EXPECT_FALSE(system_framework().available());
    // Nothing, not an exception: this binding's add_domain() would answer with an error, so the
    // result shows it was not reached.
    EXPECT_EQ(register_domain(system_framework()), std::nullopt);
    std::ostringstream err;
    // The platform is left empty, so the build's own name decides; anywhere but on "darwin"
    // enable() returns before it uses the store, whose root does not exist.
    EnableOptions options;
    options.err = &err;
    EXPECT_EQ(enable(Store("/nonexistent-root"), system_framework(), options), nullptr);
    EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace lumvale::fod::macfp

// The update feature on a real main view and Settings dialog, with a fake
// update core (the UpdateActions seam) and shortened timers.
#include "app/gui/update_wiring.h"

#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "app/gui/gui_test_app.h"
#include "app/gui/idle_activity_side.h"
#include "app/gui/settings_dialog.h"
#include "app/gui/update_banner.h"
#include "app/gui/update_controller.h"
#include "app/palette.h"
#include "base/errors.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using gui_test::gui_test_app;
using gui_test::process_until;
using nlohmann::json;

namespace {

// Ages in the tests are written as hours times this, because stage times and the clock are in
// seconds.
constexpr double HOUR = 3600;

// Epoch seconds of today's local `hour`:05.
double local_hour(int hour) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    tm.tm_hour = hour;
    tm.tm_min = 5;
    tm.tm_sec = 0;
    // A negative flag lets mktime work out whether daylight saving applies today, so the result
    // really falls on the asked local hour in either season.
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm));
}

// The update core as the window sees it: a stage that tests put and take
// away, and records of what was asked.
struct FakeCore {
    // Guards stage, statuses and reports. A check runs off the UI thread (the watchdog test blocks
    // inside one while the UI goes on), so the test and the core can touch them at the same time.
    std::mutex m;
    std::optional<StagedInfo> stage;
    bool transfer = false;
    bool push_stages = true;  // the push's check finds a newer build
    std::atomic<int> applied{0};
    std::atomic<int> push_checks{0};
    std::vector<std::string> statuses;
    std::vector<std::string> reports;
    // What a manual check does; default: nothing found.
    std::function<void(std::function<void(const std::string&, const std::string&)>)> check;

    // `at` is the staging time in epoch seconds, which the policy compares with the clock: `now -
    // 25 * HOUR` is a build staged 25 hours ago, and 0 is one staged decades ago.
    void put(const std::string& version, std::optional<double> at) {
        std::lock_guard<std::mutex> l(m);
        stage = StagedInfo{version, at};
    }
    void take() {
        std::lock_guard<std::mutex> l(m);
        stage.reset();
    }
    // Returns a copy made under the lock, so a test can compare it while a later status is being
    // added.
    std::vector<std::string> status_list() {
        std::lock_guard<std::mutex> l(m);
        return statuses;
    }
    std::vector<std::string> report_list() {
        std::lock_guard<std::mutex> l(m);
        return reports;
    }

    // The lambdas keep a bare `this`, so the FakeCore must outlive the view and whatever else
    // holds the returned actions.
    std::shared_ptr<UpdateActions> actions() {
        auto a = std::make_shared<UpdateActions>();
        a->staged = [this] {
            std::lock_guard<std::mutex> l(m);
            return stage;
        };
        a->check_now = [this](std::function<void(const std::string&, const std::string&)> phase) {
            // With no `check` set this returns without naming a phase or staging a build, which
            // the window reads as being up to date.
            if (check) check(phase);
        };
        a->check_for_push = [this] {
            ++push_checks;
            // Stages the build before returning, so the push finds it as soon as its check ends.
            // With push_stages false the stage stays as it was.
            if (push_stages) put("3.18.0", 0);
        };
        a->apply = [this] {
            ++applied;
            return false;  // the test process goes on
        };
        a->report_status = [this](const std::string& s) {
            std::lock_guard<std::mutex> l(m);
            statuses.push_back(s);
        };
        a->send_report = [this](const std::string& r) {
            std::lock_guard<std::mutex> l(m);
            reports.push_back(r);
        };
        a->transfer_active = [this] { return transfer; };
        return a;
    }
};

// A main view on `dir` with an idle activity side and no server.
MainOptions offline_options(const TestDir& dir) {
    MainOptions o;
    o.make_side = [](SyncActivityHost&, const Store&, QWidget* parent) {
        return std::make_unique<gui_test::IdleActivitySide>(parent);
    };
    o.conf = json{{"root", dir.path().string()}};
    o.conf_path = dir.path() / "app.json";
    // Both server calls fail at once and the probe says no, so the view settles without a network.
    o.ping = [](double) -> json { throw RequestError("no server in this test"); };
    o.manifest = []() -> json { throw RequestError("no server in this test"); };
    o.probe = [](double) { return false; };
    return o;
}

struct Fixture {
    // `timer_scale` 0.001: a one-second tick lasts a millisecond.
    explicit Fixture(double now, UpdatePolicy settings = {}, bool frozen = true, double timer_scale = 0.001)
        : clock(std::make_shared<FakeClock>(now)) {
        // The Qt application has to exist before the first widget is made, so this precedes the
        // view.
        gui_test_app();
        MainOptions o = offline_options(dir);
        o.open_folder = [](const std::string&) {};
        // The view's own timers stay off; tests call the refresh, the request poll and the queue
        // drain themselves, at the moment they choose.
        o.start_timers = false;
        UpdateWiring w;
        w.settings = settings;
        w.clock = clock;
        w.frozen = frozen;
        w.app_version = "3.17.0";
        w.update_req = dir.path() / ".lumvale-update.req";
        w.timer_scale = timer_scale;
        hooks.conf_path = dir.path() / "app.json";
        // The hooks go into `o` before the view is built from it, because the view takes the
        // options over in its constructor.
        add_update_hooks(o, hooks, core.actions(), w);
        // A copy is kept because `o` is moved into the view below; refresh() and the request-file
        // test call the hooks through this copy.
        options = o;
        view = std::make_unique<Main>(nullptr, json{{"username", "ada"}}, std::move(o));
        view->resize(760, 600);
        view->show();
    }

    UpdateBanner& banner() { return view->update_banner(); }
    // Finds the controller by its object name. It is built at the first hook the view calls, so a
    // test must refresh or push before asking. If it is absent the test is marked failed and an
    // empty flow comes back, which spares the caller a null check.
    const UpdateFlow& flow() {
        auto* c = dynamic_cast<UpdateController*>(view->findChild<QObject*>("update_controller"));
        EXPECT_NE(c, nullptr) << "no controller";
        static const UpdateFlow none;
        return c ? c->flow() : none;
    }
    QString message() { return banner().message(); }
    void refresh() { options.refresh_update_banner(*view); }
    // Drains the view's queue before each look at `done`, so work posted from another thread
    // reaches the dialog while waiting. Reaching the time limit fails the test but does not stop
    // it.
    void drain_until(std::function<bool()> done) {
        EXPECT_TRUE(process_until([&] {
            view->drain_queue();
            return done();
        })) << "not reached";
    }

    // Members are destroyed in reverse order: the view goes first, while the core its actions
    // point at and the folder it uses still exist. Keep `view` last.
    TestDir dir;
    FakeCore core;
    std::shared_ptr<FakeClock> clock;
    SettingsHooks hooks;
    MainOptions options;
    std::unique_ptr<Main> view;
};

QString u(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// The rows step across the policy's limits. Between 23 and 25 hours the build becomes due for
// automatic install, and between 25 and 49 hours it loses its Later button. The countdown needs
// all three of age, early hour and no transfer; a due build lacking one of the others gets the
// calm text.
TEST(UpdateWiring, RefreshShowsTheBannerForTheStageAgeHourAndTransfers) {
    struct Case {
        const char* name;
        bool staged;
        double age_hours;
        int hour;
        bool transfer;
        bool shown;
        BannerStyle style;
        const char* message;
        bool later;
    } cases[] = {
        {"nothing staged", false, 0, 12, false, false, BannerStyle::calm, nullptr, false},
        {"23 h at noon", true, 23, 12, false, true, BannerStyle::calm,
         "Update ready — version 3.18.0. Install when you're ready; your work won't be interrupted.", false},
        {"23 h at 03:00", true, 23, 3, false, true, BannerStyle::calm,
         "Update ready — version 3.18.0. Install when you're ready; your work won't be interrupted.", false},
        {"25 h at noon", true, 25, 12, false, true, BannerStyle::calm,
         "Update ready — version 3.18.0. It will install automatically during the early-morning idle hours if you "
         "don't install it first.", false},
        {"25 h at 03:00", true, 25, 3, false, true, BannerStyle::warning,
         "Update will install automatically in 10:00 — the app will reload. Choose Later to postpone an hour, or "
         "Install now.", true},
        {"25 h at 03:00 during a transfer", true, 25, 3, true, true, BannerStyle::calm,
         "Update ready — version 3.18.0. It will install automatically during the early-morning idle hours if you "
         "don't install it first.", false},
        {"49 h at 03:00", true, 49, 3, false, true, BannerStyle::warning,
         "Update will install automatically in 10:00 — the app will reload. This update can no longer be "
         "postponed.", false},
    };
    for (const auto& c : cases) {
        // Each row has its own fixture, so a countdown started by one row cannot own the banner of
        // the next.
        const double now = local_hour(c.hour);
        Fixture f(now);
        // The 25 h row stages at now - 90000 s, measured against the fixture's fake clock, which
        // starts at the same `now`.
        if (c.staged) f.core.put("3.18.0", now - c.age_hours * HOUR);
        f.core.transfer = c.transfer;
        f.refresh();
        EXPECT_EQ(!f.banner().isHidden(), c.shown) << c.name;
        if (!c.shown) continue;
        EXPECT_EQ(f.banner().style(), c.style) << c.name;
        // No events run between the refresh and this check, so the countdown has not ticked and
        // still reads its full 10:00.
        EXPECT_EQ(f.message(), u(c.message)) << c.name;
        // isVisibleTo asks whether the button would show if the banner did, so the answer does not
        // depend on the window being on screen.
        EXPECT_EQ(f.banner().later_button()->isVisibleTo(&f.banner()), c.later) << c.name;
        EXPECT_EQ(f.banner().install_button()->text(),
                  c.style == BannerStyle::calm ? QString("Install and reload app") : QString("Install now"))
            << c.name;
    }
}

TEST(UpdateWiring, ForcedCountdownRunsToItsEndAndApplies) {
    UpdatePolicy s;
    // Five one-second ticks at the 0.001 scale take about five milliseconds, so the whole
    // countdown fits in the test.
    s.countdown_secs = 5;
    const double now = local_hour(3);
    Fixture f(now, s);
    f.core.put("3.18.0", now - 25 * HOUR);
    f.refresh();
    EXPECT_EQ(f.message(), u("Update will install automatically in 0:05 — the app will reload. Choose Later to "
                             "postpone an hour, or Install now."));
    ASSERT_TRUE(process_until([&] { return f.core.applied.load() == 1; }, 5000)) << "never applied";
    // The fake apply returns false and the process lives on, which is why the closing text can
    // still be read here.
    EXPECT_EQ(f.message(), u("Updating now — reloading the app…"));
    EXPECT_FALSE(f.banner().install_button()->isEnabled());
    EXPECT_FALSE(f.banner().later_button()->isVisibleTo(&f.banner()));
    // The build is still staged and due, so a refresh that ignored the countdown's hold on the
    // banner would overwrite the closing text.
    f.refresh();
    EXPECT_EQ(f.message(), u("Updating now — reloading the app…")) << "the countdown keeps the banner";
}

TEST(UpdateWiring, LaterPostponesAndTheCountdownComesBackEvenDuringATransfer) {
    UpdatePolicy s;
    s.defer_secs = 120;  // 120 ms with the test's timer scale
    const double now = local_hour(3);
    Fixture f(now, s);
    f.core.put("3.18.0", now - 25 * HOUR);
    f.refresh();
    ASSERT_EQ(f.banner().style(), BannerStyle::warning);
    // The click runs its handler directly and no events are processed before the wait below, so
    // the 120 ms postponement cannot end before both postponed texts are checked.
    f.banner().later_button()->click();
    EXPECT_EQ(f.banner().style(), BannerStyle::calm);
    EXPECT_EQ(f.message(), u("Update postponed for 2 minutes. It'll ask again then — or install it now anytime."));
    // Halfway through the 120 s postponement, so the refresh must still show the postponed text.
    // The fake clock is not moved further; the countdown returns by its timer.
    f.clock->advance(60);
    f.core.transfer = true;  // forcing is not allowed now; the restart does not ask
    f.refresh();
    EXPECT_EQ(f.message(), u("Update postponed — version 3.18.0. It'll ask again shortly; you can install it now "
                             "anytime."));
    ASSERT_TRUE(process_until([&] { return f.banner().style() == BannerStyle::warning; }, 5000))
        << "the countdown did not come back";
    EXPECT_TRUE(f.message().startsWith("Update will install automatically in"));
}

// A countdown whose build has vanished must stop without applying. It gives up the banner first,
// and the next refresh decides what the banner shows.
TEST(UpdateWiring, StageRemovedDuringTheCountdownReleasesTheBanner) {
    const double now = local_hour(3);
    Fixture f(now);
    f.core.put("3.18.0", now - 25 * HOUR);
    f.refresh();
    // Proves the countdown really started; otherwise the wait below would succeed at once and test
    // nothing.
    ASSERT_TRUE(f.flow().countdown_owns_banner());
    f.core.take();
    ASSERT_TRUE(process_until([&] { return !f.flow().countdown_owns_banner(); }, 5000));
    EXPECT_FALSE(f.banner().isHidden()) << "released, not yet removed";
    // Nothing is staged and nothing owns the banner any more, so this refresh hides it.
    f.refresh();
    EXPECT_TRUE(f.banner().isHidden());
    EXPECT_EQ(f.core.applied.load(), 0);
}

TEST(UpdateWiring, InstallButtonAppliesAfterShowingInstalling) {
    const double now = local_hour(12);
    Fixture f(now);
    // One hour old at noon is well short of a forced install, so only the button can cause the
    // apply.
    f.core.put("3.18.0", now - HOUR);
    f.refresh();
    f.banner().install_button()->click();
    // Applying waits for a short timer, so right after the click the banner already shows the
    // installing state while apply has not been called.
    EXPECT_EQ(f.message(), u("Installing update — the app will reload in a moment…"));
    EXPECT_EQ(f.banner().install_button()->text(), u("Installing…"));
    EXPECT_FALSE(f.banner().install_button()->isEnabled());
    EXPECT_TRUE(process_until([&] { return f.core.applied.load() == 1; }, 5000));
}

// Both ways of pushing must lead to the same result: a notice without buttons, one install, one
// \"update\" report and the statuses in order. The \"downloading\" status appears only when no
// build was staged beforehand.
TEST(UpdateWiring, OperatorPushThroughTheRequestFileOrTheQueue) {
    struct Case {
        const char* name;
        bool through_file;
        bool staged_before;
        bool installs;
        std::vector<std::string> statuses;
    } cases[] = {
        {"file, already staged", true, true, true, {"installing"}},
        {"queue, already staged", false, true, true, {"installing"}},
        {"queue, downloads first", false, false, true, {"downloading", "installing"}},
    };
    for (const auto& c : cases) {
        const double now = local_hour(12);  // a push ignores the hour
        Fixture f(now);
        f.core.transfer = true;              // and transfers
        if (c.staged_before) f.core.put("3.18.0", now - 60);
        if (c.through_file) {
            // The temporary stream closes at the end of this statement, so the file is complete
            // before the poll looks for it.
            std::ofstream(f.dir.path() / ".lumvale-update.req") << "1";
            f.options.poll_update_request(*f.view);
            // The poll has to remove the file, or the same request would be taken again at the
            // next poll.
            EXPECT_FALSE(std::filesystem::exists(f.dir.path() / ".lumvale-update.req")) << c.name;
        } else {
            f.view->post("remote_update", nullptr);
            f.view->drain_queue();
        }
        // Must be dropped: were it handled too, the status list, the report list or the apply
        // count checked below would show a second entry.
        f.view->post("remote_update", nullptr);  // a second push while one is handled
        f.view->drain_queue();
        ASSERT_TRUE(process_until([&] { return f.banner().style() == BannerStyle::warning; }, 5000)) << c.name;
        EXPECT_FALSE(f.banner().install_button()->isVisibleTo(&f.banner())) << c.name;
        EXPECT_FALSE(f.banner().later_button()->isVisibleTo(&f.banner())) << c.name;
        ASSERT_TRUE(process_until([&] { return f.core.applied.load() == 1; }, 5000)) << c.name;
        EXPECT_EQ(f.message(), u("Installing app — reloading now…")) << c.name;
        // Waits for the exact list, not just its length, since statuses may arrive after the apply
        // has been counted.
        EXPECT_TRUE(process_until([&] { return f.core.status_list() == c.statuses; }, 5000))
            << c.name << ": " << f.core.status_list().size() << " statuses";
        EXPECT_TRUE(process_until([&] { return f.core.report_list() == std::vector<std::string>{"update"}; }, 5000))
            << c.name;
        // A build that is already staged is installed as it is; the core is asked to look for one
        // only when the stage is empty.
        EXPECT_EQ(f.core.push_checks.load(), c.staged_before ? 0 : 1) << c.name;
    }
}

TEST(UpdateWiring, PushWithNothingNewerReportsDoneAndLeavesTheBanner) {
    const double now = local_hour(12);
    Fixture f(now);
    // The check still runs but leaves the stage empty, so the push must finish without a notice or
    // an install.
    f.core.push_stages = false;
    f.view->post("remote_update", nullptr);
    f.view->drain_queue();
    // Two statuses mark the end of such a push, so waiting for both keeps the checks below from
    // running in the middle of it.
    ASSERT_TRUE(process_until([&] { return f.core.status_list().size() >= 2; }, 5000));
    EXPECT_EQ(f.core.status_list(), (std::vector<std::string>{"downloading", "done"}));
    EXPECT_TRUE(f.banner().isHidden());
    EXPECT_FALSE(f.flow().push_busy()) << "the next push is taken";
    EXPECT_EQ(f.core.applied.load(), 0);
}

namespace {

// The dialog's status line and its colour.
std::pair<QString, QString> status_of(SettingsDialog& d) {
    QLabel* l = d.update_status();
    const QString sheet = l->styleSheet();
    // Takes the seven characters after \"color: \", itself seven long, so \"color: #a1b2c3;\"
    // gives \"#a1b2c3\". A sheet without a colour gives an empty string.
    const int at = sheet.indexOf("color: ");
    return {l->text(), at < 0 ? QString() : sheet.mid(at + 7, 7)};
}

}  // namespace

// Each row scripts the phases a check reports and whether it leaves a build staged, then compares
// the final text, colour and button. `seen` lists lines that must have appeared at some point;
// their order is not checked and other lines may appear too.
TEST(UpdateWiring, CheckForUpdatesNowEndsWithOneOfItsTexts) {
    using Phases = std::function<void(std::function<void(const std::string&, const std::string&)>)>;
    struct Case {
        const char* name;
        bool frozen;
        Phases check;
        bool stages;
        const char* text;
        const char* colour;
        const char* button;
        std::vector<std::string> seen;  // status lines met on the way
    } cases[] = {
        {"from source", false, nullptr, false,
         "Updates apply to the installed app only — you're running from source.", C_MUT, "Check for updates now", {}},
        {"latest", true, [](auto phase) { phase("checking", ""); }, false,
         "You're on the latest version (v3.17.0).", C_MUT, "Check for updates now", {"Checking for updates…"}},
        {"downloaded", true,
         [](auto phase) {
             phase("checking", "");
             phase("downloading", "3.18.0");
             phase("verifying", "3.18.0");
         },
         true, "Update ready: v3.18.0. Click to install and reload.", C_OK, "Install v3.18.0 and reload",
         {"Checking for updates…", "Downloading update v3.18.0… this can take a minute.", "Verifying update v3.18.0…"}},
        {"busy while a sync transfers", true,
         [](auto phase) {
             phase("checking", "");
             phase("busy", "3.18.0");
         },
         false, "Update v3.18.0 available — it'll download once the current sync finishes.", C_MUT,
         "Check for updates now", {}},
        {"the check cannot run", true, [](auto) { throw IoError("no route"); }, false,
         "Couldn't check for updates — check your connection and try again.", C_DANGER, "Check for updates now", {}},
    };
    for (const auto& c : cases) {
        // Real delays: the 25 s watchdog must not cut a slow machine's check short.
        Fixture f(local_hour(12), {}, c.frozen, 1.0);
        // Each phase waits until the view has drained it, so every line is
        // seen on the dialog before the next replaces it.
        std::atomic<int> posted{0}, drained{0};
        // Wraps the row's script so that each phase is forwarded and then held until the UI loop
        // below has drained it. Without the wait, quick phases would overwrite each other before
        // the dialog could show them.
        f.core.check = [&f, &c, &posted, &drained](auto phase) {
            c.check([&](const std::string& name, const std::string& version) {
                phase(name, version);
                // A ticket number: the first phase gets 1 and waits for `drained` to reach 1, the
                // second waits for 2. The deadline lets the check go on if the UI never catches
                // up.
                const int mine = ++posted;
                QDeadlineTimer deadline(5000);
                while (drained.load() < mine && !deadline.hasExpired()) std::this_thread::yield();
            });
            // Staged after the last phase and before the check returns, so the build is there when
            // the result is worked out.
            if (c.stages) f.core.put("3.18.0", 0);
        };
        SettingsDialog* d = open_settings(*f.view, f.hooks);
        ASSERT_NE(d, nullptr) << c.name;
        std::vector<std::string> seen;
        d->check_updates_button()->click();
        // From source no check starts, so the button is not expected to be disabled in that row.
        if (c.frozen) {
            EXPECT_FALSE(d->check_updates_button()->isEnabled()) << c.name << ": disabled while checking";
        }
        f.drain_until([&] {
            // Read before draining: a phase posted during the drain may have missed it and must
            // not be counted as shown. It is counted on the next round.
            const int ready = posted.load();
            f.view->drain_queue();
            drained = ready;
            const std::string now = d->update_status()->text().toStdString();
            // Adds a line only when the text changes, so repeated polls of the same status give
            // one entry.
            if (seen.empty() || seen.back() != now) seen.push_back(now);
            return d->check_updates_button()->isEnabled();
        });
        const auto [text, colour] = status_of(*d);
        EXPECT_EQ(text, u(c.text)) << c.name;
        EXPECT_EQ(colour.toLower(), QString(c.colour).toLower()) << c.name;
        EXPECT_EQ(d->check_updates_button()->text(), u(c.button)) << c.name;
        for (const auto& want : c.seen)
            EXPECT_NE(std::find(seen.begin(), seen.end(), want), seen.end()) << c.name << ": never showed " << want;
        // No refresh() is called in this test, so a visible banner here can only come from the end
        // of the check. The second click then installs, since the button has changed its role.
        if (c.stages) {
            EXPECT_FALSE(f.banner().isHidden()) << c.name << ": the banner refreshed at once";
            d->check_updates_button()->click();
            EXPECT_TRUE(process_until([&] { return f.core.applied.load() == 1; }, 5000)) << c.name;
        }
        d->close();
    }
}

TEST(UpdateWiring, StagedBuildTurnsTheButtonIntoInstallWithoutAsking) {
    Fixture f(local_hour(12));
    // Staged before the dialog opens, because the button and status are checked straight after
    // opening, with no events run.
    f.core.put("3.18.0", 0);
    std::atomic<int> asked{0};
    f.core.check = [&](auto) { ++asked; };
    SettingsDialog* d = open_settings(*f.view, f.hooks);
    EXPECT_EQ(d->check_updates_button()->text(), u("Install v3.18.0 and reload"));
    EXPECT_EQ(d->update_status()->text(), u("Update ready: v3.18.0."));
    d->check_updates_button()->click();
    EXPECT_TRUE(process_until([&] { return f.core.applied.load() == 1; }, 5000));
    EXPECT_EQ(asked.load(), 0) << "the server was asked";
    d->close();
}

// At the default 0.001 scale the 25 s watchdog fires after about 25 ms, while the check is still
// blocked. The button must come back then, and the real result must replace the watchdog's text
// once the check returns.
TEST(UpdateWiring, WatchdogReleasesAHungCheckAndItsLateResultStillShows) {
    Fixture f(local_hour(12));
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    // The check uses `m`, `cv` and `release` from this stack frame, so the test has to release it
    // and see its result before returning.
    f.core.check = [&](auto phase) {
        phase("checking", "");
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return release; });
    };
    SettingsDialog* d = open_settings(*f.view, f.hooks);
    d->check_updates_button()->click();
    f.drain_until([&] { return d->check_updates_button()->isEnabled(); });
    EXPECT_EQ(d->update_status()->text(),
              u("The update server isn't responding right now — please try again shortly."));
    {
        // Changed under the mutex so the waiting check cannot test the flag, miss the change and
        // then sleep through the notification.
        std::lock_guard<std::mutex> l(m);
        release = true;
    }
    cv.notify_all();
    // Nothing was staged, so the released check ends as up to date.
    f.drain_until([&] { return d->update_status()->text().startsWith("You're on the latest version"); });
    d->close();
}

TEST(UpdateWiring, ViewWhoseSettingsButtonIsAlreadyWired) {
    gui_test_app();
    TestDir dir;
    FakeCore core;
    core.put("3.18.0", 0);
    MainOptions o = offline_options(dir);
    o.start_timers = false;
    o.on_settings = [conf = dir.path() / "app.json"](Main& view) {
        // These hooks carry no update callbacks, so whatever update behaviour the dialog shows was
        // attached by add_update_hooks.
        SettingsHooks plain;
        plain.conf_path = conf;
        open_settings(view, plain);
    };
    UpdateWiring w;
    w.timer_scale = 0.001;
    w.update_req = dir.path() / ".lumvale-update.req";
    add_update_hooks(o, core.actions(), w);
    Main view(nullptr, json{{"username", "ada"}}, std::move(o));
    view.findChild<QPushButton*>("settings_button")->click();
    auto* d = view.findChild<SettingsDialog*>("settings_dialog");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->check_updates_button()->text(), u("Install v3.18.0 and reload"));
    // The second press finds the dialog still open. Attaching its controls again would make one
    // click on the install button apply twice.
    view.findChild<QPushButton*>("settings_button")->click();  // brought back, not wired twice
    d->check_updates_button()->click();
    EXPECT_TRUE(process_until([&] { return core.applied.load() == 1; }, 5000));
    // Runs events for another 50 ms after the first apply, giving a second one time to arrive
    // before the count is checked.
    process_until([] { return false; }, 50);
    EXPECT_EQ(core.applied.load(), 1) << "one click, one install";
    d->close();
}

TEST(UpdateWiring, NoActionsNoHooks) {
    MainOptions o;
    SettingsHooks h;
    // Null actions must leave both structures untouched; an empty std::function tests false, which
    // lets callers skip the feature.
    add_update_hooks(o, h, nullptr);
    EXPECT_FALSE(o.refresh_update_banner);
    EXPECT_FALSE(o.poll_update_request);
    EXPECT_FALSE(h.check_updates_now);
}

TEST(UpdateWiring, MessageStaysAtTheLeftWhicheverButtonsShow) {
    // At noon no refresh can start the countdown by itself, so the calm layout is measured first
    // and the first step starts the countdown directly.
    const double now = local_hour(12);
    Fixture f(now);
    f.core.put("3.18.0", now - HOUR);
    f.refresh();
    auto* message = f.banner().findChild<QLabel*>("update_banner_message");
    ASSERT_NE(message, nullptr);
    // The label's position is final only after the layout has run, so events are processed for 60
    // ms before it is read.
    auto left_of_text = [&] {
        process_until([] { return false; }, 60);  // the layout and the delayed reflow
        return message->geometry().left();
    };
    const int calm_left = left_of_text();
    struct Case {
        const char* name;
        std::function<void()> step;
    } cases[] = {
        {"forced countdown with Later",
         [&] {
             f.core.put("3.18.0", now - 25 * HOUR);
             dynamic_cast<UpdateController*>(f.view->findChild<QObject*>("update_controller"))->start_forced_countdown();
         }},
        {"operator notice, no buttons",
         [&] {
             // The forced countdown from the previous row is still running; Later ends it before
             // the push asks for the banner. The rows therefore depend on their order.
             f.banner().later_button()->click();
             f.view->post("remote_update", nullptr);
             f.view->drain_queue();
             process_until([&] { return f.message().startsWith("Installing app"); }, 5000);
         }},
    };
    for (const auto& c : cases) {
        c.step();
        EXPECT_EQ(left_of_text(), calm_left) << c.name;
        // Guards against buttons squeezing the text into a narrow column, which an unchanged left
        // edge alone would not reveal.
        EXPECT_GE(message->width(), 180) << c.name;
        EXPECT_EQ(message->maximumWidth(), f.banner().wrap_width()) << c.name;
    }
}

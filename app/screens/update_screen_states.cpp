/*
 * Shows the real main view with its own update controller, while the answers about a staged build
 * come from a scripted core. The scripted actions are installed before the view is opened, so the
 * controller is built on them. From then on the script changes the build's age or presses a
 * button, waits for the banner's style or message, and takes the picture. Each banner state
 * follows from the one before it, and no build is installed.
 */
#include "app/screens/update_screen_states.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <cstdlib>
#include <ctime>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "app/gui/main_view.h"
#include "app/gui/root_window.h"
#include "app/gui/update_banner.h"
#include "app/gui/update_controller.h"
#include "app/gui/window_views.h"
#include "app/screens/screen_wait.h"
#include "app/screens/widget_texts.h"
#include "app/update_actions.h"
#include "engine/store.h"
#include "tests/support/devserver.h"
#include "tests/support/test_dir.h"

namespace lumvale {

namespace {

namespace fs = std::filesystem;

// A staged build whose age the script sets; applying does nothing here.
struct ScriptedCore {
    // Guards `stage`, which the script writes and the `staged` action reads, possibly from another
    // thread.
    std::mutex m;
    // Empty means no build is staged; the script fills it before the window opens.
    std::optional<StagedInfo> stage;

    // Counts back from the real time: 25 hours sets the moment 90000 seconds ago. The version is
    // the one the first picture expects in its text.
    void stage_hours_ago(double hours) {
        std::lock_guard<std::mutex> l(m);
        stage = StagedInfo{"3.18.0", static_cast<double>(std::time(nullptr)) - hours * 3600};
    }
    // The `staged` action keeps a pointer to this object, so the core must outlive whoever holds
    // the actions. The other actions do nothing or answer false.
    std::shared_ptr<UpdateActions> actions() {
        auto a = std::make_shared<UpdateActions>();
        a->staged = [this] {
            std::lock_guard<std::mutex> l(m);
            return stage;
        };
        a->apply = [] { return false; };
        a->report_status = [](const std::string&) {};
        a->send_report = [](const std::string&) {};
        a->transfer_active = [] { return false; };
        return a;
    }
};

// Puts the window's view actions back however the script ends.
struct ActionsInPlace {
    explicit ActionsInPlace(std::shared_ptr<UpdateActions> a) { set_window_update_actions(std::move(a)); }
    ~ActionsInPlace() { set_window_update_actions(nullptr); }
};

}  // namespace

void run_update_screen_states(const std::function<void(const ScreenShot&)>& shot) {
    TestDir home;
    // The window keeps its files (and watches its request file) in the home
    // folder: a temporary one, as for the other screens.
    ::setenv("HOME", home.path().c_str(), 1);
    DevServer server;
    const fs::path root = home.path() / "Lumenvale";
    fs::create_directories(root);
    Store store(root.string());
    store.ensure_dir();
    store.save_conf({{"server", server.url()}, {"token", server.user_token()}});
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the window reads it.
    std::ofstream(home.path() / ".lumvale-app.json") << nlohmann::json{{"root", root.string()}}.dump();

    ScriptedCore core;
    core.stage_hours_ago(1);
    auto actions = core.actions();
    // In place before the view opens, and declared before the window, so the window is gone when
    // the actions are reset.
    ActionsInPlace in_place(actions);

    RootWindow window;
    window.resize(780, 640);
    MainViewSetup setup;
    setup.wizard.home = home.path();
    show_main_view(window, nlohmann::json{{"username", DevServer::USER_EMAIL}}, setup);
    window.show();
    // Null if the central widget is anything but the main view, which is reported here instead of
    // crashing later.
    auto* view = dynamic_cast<Main*>(window.centralWidget());
    if (!view) throw std::runtime_error("screens: the main view did not open");
    // Lets the first sync finish, so that the pictures show a quiet main view behind the banner.
    wait_for("the first sync", [&] {
        auto* headline = view->findChild<QLabel*>("status_headline");
        return headline && headline->text() == "Up to date";
    });

    // Takes the whole window, so the banner's texts are searched together with those of the view
    // around it.
    auto take = [&](const char* name, std::vector<std::string> required) {
        settle();
        ScreenShot s;
        s.name = name;
        s.image = window.grab().toImage();
        s.texts = visible_texts(&window);
        s.required = std::move(required);
        shot(s);
    };
    // The controller the view's own timers built through the window's
    // wiring (its request-file watch runs 3.5 s after the view opens).
    UpdateController* built = nullptr;
    // The default 30 seconds leave ample room for the view's 3.5-second timer.
    wait_for("the view's update controller", [&] {
        built = dynamic_cast<UpdateController*>(view->findChild<QObject*>("update_controller"));
        return built != nullptr;
    });
    UpdateController& updates = *built;
    UpdateBanner& banner = view->update_banner();

    // Called directly, so the script need not wait for the controller's own timing.
    updates.refresh_banner();
    wait_for("the calm banner", [&] { return banner.isVisible(); });
    take("update-offered", {"Update ready — version 3.18.0. Install when you're ready", "Install and reload app"});

    // Replaces the hour-old build with one staged 25 hours ago before the countdown is started.
    core.stage_hours_ago(25);
    updates.start_forced_countdown();
    wait_for("the countdown", [&] { return banner.style() == BannerStyle::warning; });
    take("update-forced-countdown", {"Update will install automatically in", "Choose Later to postpone an hour",
                                     "Later", "Install now"});

    // Pressing Later turns the warning back into the calm style, which is how the script knows the
    // press took effect.
    banner.later_button()->click();
    wait_for("the postponement", [&] { return banner.style() == BannerStyle::calm; });
    take("update-postponed", {"Update postponed for 60 minutes.", "Install and reload app"});

    view->post("remote_update", nullptr);
    // Only the start is compared, because the seconds after it count down. The scripted `apply`
    // returns false without installing anything.
    wait_for("the operator's notice", [&] { return banner.message().startsWith("Installing app — reloading in"); });
    take("update-operator-notice", {"Installing app — reloading in"});
}

}  // namespace lumvale

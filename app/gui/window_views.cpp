#include "app/gui/window_views.h"

#include <QMessageBox>
#include <QPointer>
#include <memory>

#include "app/conf/app_conf.h"
#include "app/conf/build_settings.h"
#include "app/conf/home_paths.h"
#include "app/gui/diagnostics_wiring.h"
#include "app/gui/fod_wiring.h"
#include "app/gui/folders_dialog.h"
#include "app/gui/login_env.h"
#include "app/gui/main_view.h"
#include "app/gui/sign_out_dialog.h"
#include "app/login_item.h"
#include "app/root_watcher.h"
#include "app/gui/root_window.h"
#include "app/gui/sync_activity.h"
#include "app/gui/update_wiring.h"
#include "app/gui/wizard.h"
#include "base/clock.h"
#include "diag/log.h"

namespace lumvale {

namespace {

// The view's clock when the caller keeps its own: shared without owning it.
std::shared_ptr<Clock> borrowed(const Clock* clock) {
    if (!clock) return nullptr;
    return std::shared_ptr<Clock>(const_cast<Clock*>(clock), [](Clock*) {});
}

// The application configuration the view's dialogs write: the wizard's when
// the setup names one (tests), else this user's.
std::filesystem::path app_conf_of(const MainViewSetup& setup) {
    if (!setup.wizard.app_conf.empty()) return setup.wizard.app_conf;
    if (!setup.wizard.home.empty()) return home_paths_in(setup.wizard.home).app_conf;
    return home_paths().app_conf;
}

void inform(const MainViewSetup& setup, QWidget* above, const std::string& text) {
    if (setup.inform) {
        setup.inform(text);
    } else {
        QMessageBox::information(above, APP_NAME, QString::fromStdString(text));
    }
}

// After "Sign out" in its window: no further sync starts, the local steps
// run in the background, and the same window returns to the wizard.
void sign_out_of(RootWindow& window, Main& view, SignOutChoice choice, std::shared_ptr<const MainViewSetup> setup) {
    if (!view.paused()) view.toggle_pause();
    SignOutRequest request;
    request.root = view.root_path();
    request.choice = choice;
    request.home = setup->wizard.home.empty() ? home_paths().home : setup->wizard.home;
    request.app_conf = app_conf_of(*setup);
    request.login = desktop_login_env(request.root);
    if (setup->adjust_sign_out) setup->adjust_sign_out(request);
    log.info("sign-out: started (%s)", choice == SignOutChoice::remove ? "remove" : "keep");
    QPointer<RootWindow> w(&window);
    const bool started = run_sign_out_in_background([request] { return sign_out_locally(request); },
                                                    [w, setup](const SignOutResult& result) {
                                                        if (!w) return;
                                                        std::string text = SIGNED_OUT_TEXT;
                                                        if (result.refused) text += "\n\n" + *result.refused;
                                                        inform(*setup, w, text);
                                                        WizardViewSetup next;
                                                        next.wizard = setup->wizard;
                                                        next.main = *setup;
                                                        show_wizard(*w, nullptr, next);
                                                    });
    if (!started) log.error("sign-out: could not start");
}

void open_sign_out(RootWindow& window, Main& view, std::shared_ptr<const MainViewSetup> setup) {
    SignOutDialogOptions options;
    options.confirm_remove = setup->confirm_remove;
    QPointer<RootWindow> w(&window);
    QPointer<Main> v(&view);
    options.on_sign_out = [w, v, setup](SignOutChoice choice) {
        if (w && v) sign_out_of(*w, *v, choice, setup);
    };
    auto* dialog = new SignOutDialog(&view, std::move(options));
    dialog->show();
}

}  // namespace

void show_main_view(RootWindow& window, const std::optional<nlohmann::json>& info, const MainViewSetup& setup) {
    auto shared = std::make_shared<const MainViewSetup>(setup);
    RootWindow* w = &window;
    MainOptions options;
    if (setup.intervals) options.intervals = *setup.intervals;
    options.on_settings = [w, shared](Main& view) {
        SettingsHooks hooks = shared->settings;
        if (hooks.conf_path.empty()) hooks.conf_path = app_conf_of(*shared);
        QPointer<Main> v(&view);
        hooks.sign_out = [w, v, shared] {
            if (v) open_sign_out(*w, *v, shared);
        };
        open_settings(view, std::move(hooks));
    };
    add_update_hooks(options, window_update_actions(), UpdateWiring{window_update_policy()});
    options.on_folders = [shared](Main& view) {
        FoldersDialogOptions folders;
        QPointer<Main> v(&view);
        folders.after_apply = [v](const std::string& line) {
            if (!v) return;
            v->side().append_log(line);
            v->sync_now();
        };
        open_folders_dialog(&view, view.root_path(), std::move(folders), shared->fetch_manifest,
                            [shared, v](const std::string& text) { inform(*shared, v, text); },
                            shared->folders_opened);
    };
    add_fod_hooks(options);
    options.make_side = [](SyncActivityHost& host, const Store& store, QWidget* parent) {
        SyncActivityOptions side;
        // Local changes ask for the next sync sooner while no tray agent does.
        side.change_watcher = [] { return make_root_watcher(); };
        return make_sync_activity(host, store, parent, std::move(side));
    };
    options.clock = borrowed(setup.clock);
    if (!setup.wizard.home.empty() || !setup.wizard.app_conf.empty()) {
        options.conf_path = app_conf_of(setup);
        options.conf = load_app_conf(options.conf_path);
    }
    add_diagnostics_hooks(options);
    auto* view = new Main(nullptr, info, std::move(options));
    window.show_view(view);
    view->ensurePolished();  // the styles' padding counts in the width asked for
    // The action row keeps its labels whole: where the desktop's fonts need
    // more than the default width, the window grows to the row's width.
    window.grow_to_fit(QSize(view->sizeHint().width(), 0));
}

void show_wizard(RootWindow& window, std::function<void()> after_link, WizardViewSetup setup) {
    RootWindow* w = &window;
    auto on_linked = [w, after_link = std::move(after_link), main = setup.main](const nlohmann::json& info) {
        // Called from the wizard's own timer: the wizard is deleted later by
        // show_view, once the call has returned.
        show_main_view(*w, info, main);
        if (after_link) after_link();
    };
    auto* wizard = new Wizard(std::move(on_linked), nullptr, std::move(setup.wizard));
    window.show_view(wizard);
    window.grow_to_fit(wizard->sizeHint());
}

}  // namespace lumvale

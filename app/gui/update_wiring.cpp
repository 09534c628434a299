/*
 * Connects the main view's and the settings dialog's callbacks to the view's UpdateController.
 * Events from the view find or create the controller through UpdateController::of, so nothing is
 * built until one of them fires. The dialog's callbacks receive no view and instead use a shared
 * DialogSide, which `opened` must fill before their clicks have an effect. The shorter
 * add_update_hooks serves a dialog built by an existing on_settings, and adds the update behaviour
 * after that dialog is open.
 */
#include "app/gui/update_wiring.h"

#include <QPointer>
#include <QVariant>

#include "app/gui/update_controller.h"
#include "app/palette.h"
#include "app/settings_model.h"
#include "diag/log.h"

namespace lumvale {

namespace {

// The controller of the view whose dialog is open: the dialog's hooks take
// no view, so `opened` remembers it for them.
struct DialogSide {
    // Guarded, because the hooks may outlive the view and its controller; they then do nothing.
    QPointer<UpdateController> controller;
};

// Accepts a two-string array, as check_updates_now posts it, or an object with "phase" and
// "version". For example, ["a", "b"] gives phase a and version b, while an array of three strings
// gives two empty ones.
std::pair<std::string, std::string> phase_of(const nlohmann::json& payload) {
    if (payload.is_array() && payload.size() == 2 && payload[0].is_string() && payload[1].is_string())
        return {payload[0].get<std::string>(), payload[1].get<std::string>()};
    if (payload.is_object())
        return {payload.value("phase", std::string()), payload.value("version", std::string())};
    return {};
}

// Gives an already built dialog the update side its hooks would have given
// it: the staged build on the status line and the button, and the button's
// click.
void attach_update_card(SettingsDialog& dialog, const SettingsHooks& hooks) {
    // Read once, when the card is attached. The same value sets the label and decides what the
    // click does, so the two agree.
    std::optional<std::string> version;
    try {
        if (hooks.staged_update_version) version = hooks.staged_update_version();
    } catch (const std::exception& e) {
        log.warning("settings: could not read the staged update (%s)", e.what());
    }
    if (version) {
        dialog.update_status()->setText(QString::fromStdString(update_ready_line(*version)));
        dialog.update_status()->setStyleSheet(QString("color: %1; background: transparent;").arg(C_OK));
        dialog.check_updates_button()->setText(QString::fromStdString(install_update_label(*version)));
    }
    // The dialog is the context object, so the connection ends with it. A dialog without a staged
    // build keeps calling check_updates_now even after a check has found one; the controller then
    // turns that call into an install.
    QObject::connect(dialog.check_updates_button(), &QPushButton::clicked, &dialog, [hooks, version] {
        if (version) {
            if (hooks.install_update_now) hooks.install_update_now(*version);
        } else if (hooks.check_updates_now) {
            hooks.check_updates_now();
        }
    });
    // Tells the controller about the dialog; until this has run, the click hooks may have no
    // controller to reach.
    if (hooks.opened) hooks.opened(dialog);
}

}  // namespace

// Null actions leave both sets of hooks as they were. Otherwise the lambdas share the actions and
// each keep a copy of the wiring, so the caller's own objects need not stay alive.
void add_update_hooks(MainOptions& options, SettingsHooks& settings, std::shared_ptr<UpdateActions> actions,
                      UpdateWiring wiring) {
    if (!actions) return;
    auto controller = [actions, wiring](Main& view) -> UpdateController& {
        return UpdateController::of(view, actions, wiring);
    };
    options.refresh_update_banner = [controller](Main& view) { controller(view).refresh_banner(); };
    options.poll_update_request = [controller](Main& view) { controller(view).watch_update_request(); };
    options.on_remote_update = [controller](Main& view) { controller(view).remote_update_now(); };
    options.on_update_check_phase = [controller](Main& view, const nlohmann::json& payload) {
        const auto [phase, version] = phase_of(payload);
        controller(view).on_check_phase(phase, version);
    };
    options.on_update_check_done = [controller](Main& view, const nlohmann::json& payload) {
        std::optional<std::string> error;
        // Anything but a string, such as the null sent on success, means that there was no error.
        if (payload.is_string()) error = payload.get<std::string>();
        controller(view).finish_check(error);
    };

    auto side = std::make_shared<DialogSide>();
    settings.staged_update_version = [actions]() -> std::optional<std::string> {
        if (!actions->staged) return std::nullopt;
        auto staged = actions->staged();
        if (!staged) return std::nullopt;
        return staged->version;
    };
    settings.check_updates_now = [side] {
        if (side->controller) side->controller->check_updates_now();
    };
    // The version is ignored, because the controller applies whatever is staged at the time of the
    // click.
    settings.install_update_now = [side](const std::string&) {
        if (side->controller) side->controller->install_update_now();
    };
    // The capture copies the earlier `opened` before the assignment replaces it, so that hook
    // still runs, after the controller knows the dialog. If the dialog's parent is not a Main,
    // only the earlier hook runs.
    settings.opened = [side, controller, before = settings.opened](SettingsDialog& dialog) {
        if (auto* view = dynamic_cast<Main*>(dialog.parentWidget())) {
            UpdateController& c = controller(*view);
            c.dialog_opened(dialog);
            side->controller = &c;
        }
        if (before) before(dialog);
    };
}

void add_update_hooks(MainOptions& options, std::shared_ptr<UpdateActions> actions, UpdateWiring wiring) {
    if (!actions) return;
    SettingsHooks hooks;
    add_update_hooks(options, hooks, std::move(actions), std::move(wiring));
    if (!options.on_settings) return;
    // The earlier on_settings runs first, since it creates the dialog that is looked up next.
    options.on_settings = [open = options.on_settings, hooks](Main& view) {
        open(view);
        auto* dialog = view.findChild<SettingsDialog*>("settings_dialog", Qt::FindDirectChildrenOnly);
        // The property marks a dialog that is already wired. Opening settings again while it still
        // exists would otherwise connect the button twice, and one click would act twice.
        if (!dialog || dialog->property("lumvale_update_card").toBool()) return;
        dialog->setProperty("lumvale_update_card", true);
        attach_update_card(*dialog, hooks);
    };
}

}  // namespace lumvale

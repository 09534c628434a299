/*
 * Fills the four callbacks in MainOptions: two open a dialog on the view they are given, and two
 * run a start-up step and hold on to what it returns. One const copy of the hook options is shared
 * by the four, so it lives as long as any of them. step_env gathers what a step may use from the
 * view, and KeepWithView ties the step's result to the view's lifetime.
 */
#include "app/gui/fod_wiring.h"

#include <QObject>
#include <QPointer>
#include <memory>

#include "app/gui/fod_freeup_dialog.h"
#include "app/gui/fod_status_dialog.h"
#include "fod/fod_window_steps.h"
#include "fod/macfp.h"

namespace lumvale {

namespace {

// Holds what a start step started for as long as the view lives.
class KeepWithView : public QObject {
public:
    KeepWithView(QObject* view, std::shared_ptr<void> kept) : QObject(view), kept_(std::move(kept)) {
        setObjectName("fod_started_layer");
    }

private:
    // The pointer hides the type but remembers how to destroy the object, so dropping the last
    // reference still cleans up properly.
    std::shared_ptr<void> kept_;
};

fod::FodStepEnv step_env(Main& view, const std::string& platform) {
    QPointer<Main> v(&view);
    fod::FodStepEnv env;
    env.platform = platform.empty() ? fod::platform_name() : platform;
    // The store and root are held by value; only log_line reaches back to the view, and it drops
    // the line once the view is gone.
    const Store store = view.store();
    const std::filesystem::path root = view.root_path();
    env.load_conf = [store] { return store.load_conf(); };
    env.start_windows = [store, root] { return fod::start_windows_syncroot(store, root); };
    env.enable_macos = [store] { return fod::macfp::enable(store, fod::macfp::system_framework()); };
    env.log_line = [v](const std::string& line) {
        if (v) v->side().append_log(line);
    };
    return env;
}

}  // namespace

void add_fod_hooks(MainOptions& options, FodHookOptions fod) {
    auto shared = std::make_shared<const FodHookOptions>(std::move(fod));
    options.on_free_space = [shared](Main& view) {
        FreeupDialogOptions o;
        QPointer<Main> v(&view);
        o.after_change = [v](const std::string& line) {
            if (!v) return;
            v->side().append_log(line);
            v->sync_now();
        };
        FreeupDialog* dialog = freeup_dialog(&view, view.root_path(), std::move(o));
        if (dialog && shared->freeup_opened) shared->freeup_opened(dialog);
    };
    options.on_files_on_demand = [shared](Main& view) {
        FodStatusOptions o;
        o.inform_error = shared->inform_error;
        o.opened = shared->status_opened;
        fod_status_dialog(&view, view.root_path(), std::move(o));
    };
    options.start_fod_windows = [shared](Main& view) {
        // A null result leaves nothing to keep. Otherwise the view, as QObject parent, deletes the
        // holder.
        if (auto kept = fod::_maybe_enable_windows_fod(step_env(view, shared->platform))) new KeepWithView(&view, kept);
    };
    options.start_fod_mac = [shared](Main& view) {
        if (auto kept = fod::_maybe_enable_macos_fod(step_env(view, shared->platform))) new KeepWithView(&view, kept);
    };
}

}  // namespace lumvale

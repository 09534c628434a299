#include "app/gui/window_views.h"

#include "app/gui/main_view.h"
#include "app/gui/root_window.h"
#include "app/gui/sync_activity.h"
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

}  // namespace

void show_main_view(RootWindow& window, const std::optional<nlohmann::json>& info, const MainViewSetup& setup) {
    MainOptions options;
    options.make_side = [](SyncActivityHost& host, const Store& store, QWidget* parent) {
        return make_sync_activity(host, store, parent);
    };
    options.clock = borrowed(setup.clock);
    window.show_view(new Main(nullptr, info, std::move(options)));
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

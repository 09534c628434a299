// Which view fills the window: the setup wizard while the computer is not
// linked, the main view once it is, and the swap from one to the other
// when a link succeeds.
//
// UI thread only.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/gui/main_view.h"
#include "app/gui/settings_dialog.h"
#include "app/gui/wizard.h"
#include "app/sign_out.h"
#include "engine/api_manifest.h"

namespace lumvale {

class Clock;
class FoldersDialog;
class RootWindow;

struct MainViewSetup {
    // The clock of the view's connection lights; the system clock when null.
    const Clock* clock = nullptr;
    // The view's timers; the standard intervals when empty.
    std::optional<MainIntervals> intervals;

    // The view's dialogs. Empty members take the real parts.
    // "⚙  Settings": its hooks ("Sign out" is wired here, over any given).
    SettingsHooks settings;
    // "Folders": the server's folder list, on a background thread.
    std::function<Manifest()> fetch_manifest;
    // Information boxes ("No folders yet — …", "Signed out. …").
    std::function<void(const std::string& text)> inform;
    // The yes/no question before the local folder is removed.
    std::function<bool(QWidget* above)> confirm_remove;
    // Last changes to a sign-out's request before it runs (tests give the
    // login item a recording runner).
    std::function<void(SignOutRequest&)> adjust_sign_out;
    // Told of every Folders dialog that opens.
    std::function<void(FoldersDialog*)> folders_opened;
    // The wizard a sign-out brings back. Its home and app_conf, when set,
    // are also the sign-out's.
    WizardOptions wizard;
};

// Replaces the window's view with the main view of the configured root.
// `info` is the server's ping answer of a link that has just completed
// (its account name is shown at once); without it the view asks the server.
void show_main_view(RootWindow& window, const std::optional<nlohmann::json>& info, const MainViewSetup& setup = {});

struct WizardViewSetup {
    WizardOptions wizard;
    MainViewSetup main;  // of the main view that follows a link
};

// Shows the setup wizard, growing the window when its card needs more room.
// When it links the computer, the main view takes its place with the
// link's account information and `after_link` runs (the window starts the
// tray agent there).
void show_wizard(RootWindow& window, std::function<void()> after_link, WizardViewSetup setup = {});

}  // namespace lumvale

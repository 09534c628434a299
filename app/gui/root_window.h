// The window of the desktop role: title, sizes, background, the Help menu
// and the window icon. The view it shows (setup wizard or main view) fills
// its central area; until those exist it shows an empty view.
//
// UI thread only.
#pragma once

#include <QMainWindow>
#include <functional>
#include <string>

namespace lumvale {

// Sends a report of reason "manual"; true when the server accepted it.
// Called on a background thread.
using DiagnosticsSender = std::function<bool()>;

struct RootWindowOptions {
    DiagnosticsSender send_diagnostics;  // default: send_diagnostics("manual")
    std::function<void(const std::string& url)> open_url;  // default: the desktop's browser
};

class RootWindow : public QMainWindow {
public:
    explicit RootWindow(RootWindowOptions options = {});

    // Shows `view` filling the window, replacing (and deleting) the one
    // shown before.
    void show_view(QWidget* view);

    // Makes the window tall and wide enough for a view of `view_size`, as far
    // as the screen allows; never shrinks it. With large system fonts the
    // setup wizard's card is taller than the first size of the window.
    void grow_to_fit(QSize view_size);

    // "780x640+10+20": the window's geometry as size and position.
    std::string geometry_text() const;
    // "normal", "maximized", "minimized" or "fullscreen".
    std::string state_text() const;

    // Brings the window to the front and gives it the focus.
    void bring_to_front();

private:
    void build_menus();
    void on_send_diagnostics();

    RootWindowOptions options_;
};

// The window icon: "lumvale-icon-512.png", else "lumvale-icon-64.png",
// set as every window's default icon. False when neither loads.
bool set_default_window_icon();

// The window of this process, for the screen capture; null before it exists.
RootWindow* root_window();
void set_root_window(RootWindow* window);

}  // namespace lumvale

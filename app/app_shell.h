// What the start-up code needs from the GUI toolkit. The Qt build supplies
// the windows (app/gui); a build without Qt supplies none and runs only the
// one-shot sync. Keeping the toolkit behind this interface lets the role
// switch and the start-up crash path build and be tested without Qt.
#pragma once

#include <string>
#include <vector>

namespace lumvale {

class AppShell {
public:
    virtual ~AppShell() = default;

    // False when this build has no GUI toolkit.
    virtual bool toolkit_available() const = 0;
    // "Qt 6.4.2"; "" without a toolkit. Must not need a display.
    virtual std::string toolkit_version() const = 0;
    // Sets the toolkit's appearance before any window exists.
    virtual void set_appearance() = 0;
    // The desktop window: returns its exit status when it closes.
    virtual int window_main(const std::vector<std::string>& args) = 0;
    // The tray agent: returns its exit status.
    virtual int tray_main(const std::vector<std::string>& args) = 0;
    // The error box of a failed start ("Lumenvale couldn't start"), on a
    // fresh hidden toolkit root. Only called when a display exists.
    virtual void show_crash_box() = 0;
};

}  // namespace lumvale

// The Qt shell of the Lumenvale executable.
#pragma once

#include "app/app_shell.h"

namespace lumvale {

class QtShell : public AppShell {
public:
    bool toolkit_available() const override { return true; }
    std::string toolkit_version() const override;
    void set_appearance() override;
    // Opens the window. Without any display Qt could open (no X11 or
    // Wayland display named and no platform forced), this is a start-up
    // failure with a clear text rather than Qt's abort.
    int window_main(const std::vector<std::string>& args) override;
    // The tray agent (`Lumenvale --tray`). Without a display to put a
    // tray icon on, prints what is missing and gives 1.
    int tray_main(const std::vector<std::string>& args) override;
    void show_crash_box() override;
};

}  // namespace lumvale

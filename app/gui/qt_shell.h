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
    // The tray agent is not in this build yet: logs and prints that
    // and exits with status 0.
    int tray_main(const std::vector<std::string>& args) override;
    void show_crash_box() override;
};

// Printed and logged by the tray role until the tray agent exists.
inline constexpr const char* TRAY_NOT_BUILT_LINE =
    "Lumenvale: the tray agent is not in this build yet; nothing to run for --tray.";

}  // namespace lumvale

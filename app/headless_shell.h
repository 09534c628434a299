// The shell of a build without a GUI toolkit: the window and tray roles are
// refused with one printed line, the one-shot sync runs as usual.
#pragma once

#include "app/app_shell.h"

namespace lumvale {

class HeadlessShell : public AppShell {
public:
    bool toolkit_available() const override { return false; }
    std::string toolkit_version() const override { return ""; }
    void set_appearance() override {}
    int window_main(const std::vector<std::string>& args) override;
    int tray_main(const std::vector<std::string>& args) override;
    void show_crash_box() override {}
};

}  // namespace lumvale

// lumvale-screenshots DIR: writes DIR/<state>.png for every screen state of
// the window, its update banner and its files-on-demand dialogs (see
// screen_states.h, update_screen_states.h, fod_screen_states.h). Run under a real X server (xvfb-run) to
// see the window as the desktop draws it.
#include <QApplication>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "app/gui/appearance.h"
#include "app/gui/guarded_application.h"
#include "app/screens/fod_screen_states.h"
#include "app/screens/screen_states.h"
#include "app/screens/screenshot_file.h"
#include "app/screens/update_screen_states.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumvale-screenshots DIR\n");
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    lumvale::GuardedApplication app(argc, argv);
    lumvale::apply_light_appearance(app);
    int problems = 0;
    try {
        lumvale::run_screen_states([&](const lumvale::ScreenShot& s) {
            problems += lumvale::write_screenshot(dir, s);
        });
        lumvale::run_update_screen_states([&](const lumvale::ScreenShot& s) {
            problems += lumvale::write_screenshot(dir, s);
        });
        lumvale::run_fod_screen_states([&](const lumvale::ScreenShot& s) {
            problems += lumvale::write_screenshot(dir, s);
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return problems == 0 ? 0 : 1;
}

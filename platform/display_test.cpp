/*
 * Runs both display questions over one table of made-up environments, so the result does not
 * depend on the session the tests run in. A variable set to an empty string has to count as unset.
 */
#include "platform/display.h"

#include <gtest/gtest.h>

using namespace lumvale::platform;

TEST(Display, DecidedByTheQtPlatformAndTheNamedDisplays) {
    struct Case {
        DisplayEnv env;
        bool gui;
        // False while `gui` is true where the forced platform is invisible or its display is not
        // named, as with "xcb" and no DISPLAY.
        bool display;
    } cases[] = {
        {{}, false, false},
        {{{"DISPLAY", ":0"}}, true, true},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, true, true},
        {{{"DISPLAY", ""}}, false, false},
        {{{"QT_QPA_PLATFORM", "offscreen"}}, true, false},
        {{{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", ":0"}}, true, false},
        {{{"QT_QPA_PLATFORM", "minimal"}}, true, false},
        {{{"QT_QPA_PLATFORM", "xcb"}}, true, false},
        {{{"QT_QPA_PLATFORM", "xcb:dpi=96"}, {"DISPLAY", ":1"}}, true, true},
        {{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":1"}}, true, true},
        {{{"QT_QPA_PLATFORM", "wayland-egl"}, {"WAYLAND_DISPLAY", "w"}}, true, true},
        {{{"QT_QPA_PLATFORM", "vnc"}}, true, true},
        {{{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ":0"}}, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gui_platform_available(c.env), c.gui) << ::testing::PrintToString(c.env);
        EXPECT_EQ(has_display(c.env), c.display) << ::testing::PrintToString(c.env);
    }
}

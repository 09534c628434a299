// Texts the user sees from the start-up code and the Help menu.
#pragma once

namespace lumvale {

inline constexpr const char* CRASH_BOX_TITLE = "Lumenvale couldn't start";
inline constexpr const char* CRASH_BOX_TEXT =
    "Lumenvale ran into a problem while starting.\n\n"
    "An encrypted diagnostic report was sent to support automatically so we can look into it. "
    "If it keeps happening, let your administrator know.";

inline constexpr const char* HELP_MENU = "Help";
inline constexpr const char* HELP_ITEM = "Lumenvale Help";
inline constexpr const char* SEND_DIAGNOSTICS_ITEM = "Send Diagnostics to Support";
inline constexpr const char* DIAGNOSTICS_SENT_TEXT = "Diagnostics sent to support \u2014 an operator can now review them.";
inline constexpr const char* DIAGNOSTICS_FAILED_TEXT =
    "Couldn't send diagnostics (are you online and signed in?). "
    "The log is still saved locally; use Open Diagnostic Logs.";

// Printed when a role needs the GUI toolkit and this build has none.
inline constexpr const char* NO_TOOLKIT_LINE =
    "Lumenvale: the desktop window and the tray need the Qt toolkit, which this build does not include "
    "(only --background-sync runs here).";

}  // namespace lumvale

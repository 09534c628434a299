// `Lumenvale --tray` once the QApplication exists: the checks before the
// icon, then the agent's loop on its own thread and the icon's event loop.
#pragma once

namespace lumvale {

// True when Qt can read and draw PNG images (the icons are PNG files).
bool tray_images_available();

// Runs the agent until Quit, then ends the process with status 0; gives a
// status only when the agent does not start (1 or 0, see tray_start.h).
// Must be called on the thread of the QApplication.
int run_tray();

}  // namespace lumvale

// `Lumenvale --tray` once the QApplication exists: the checks before the
// icon, then the agent's loop on its own thread and the icon's event loop.
#pragma once

namespace lumvale {

// True when Qt can read and draw PNG images (the icons are PNG files).
bool tray_images_available();

// Runs the agent until Quit; gives the process's exit status. Must be
// called on the thread of the QApplication.
int run_tray();

}  // namespace lumvale

// The two files-on-demand dialogs as people see them, above the main view
// of a linked folder synced from a reference server:
//
//   fod-free-up-space      "Free up space" with two files picked and one
//                          file already online-only
//   fod-files-on-demand    "Files on demand" with a pinned file, an
//                          online-only intent, files on this PC and a
//                          file kept on the server only
//
// Needs a QApplication. Sets HOME to a temporary folder for the process.
#pragma once

#include <functional>

#include "app/screens/screen_states.h"

namespace lumvale {

// Hands each screen to `shot` as soon as it is reached; throws naming the
// state that was not reached.
void run_fod_screen_states(const std::function<void(const ScreenShot&)>& shot);

}  // namespace lumvale

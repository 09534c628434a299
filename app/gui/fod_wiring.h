// Files on demand in the main window: the "Free up space" and "Files on
// demand" buttons, and the two start-up steps (macOS host and domain,
// Windows sync root), each run once a few seconds after the view shows.
//
//   MainOptions options;
//   add_fod_hooks(options);
//
// UI thread only.
#pragma once

#include <functional>
#include <string>

#include "app/gui/main_view.h"

namespace lumvale {

class FodStatusDialog;
class FreeupDialog;

struct FodHookOptions {
    // Told of each dialog that opens (tests, screenshots).
    std::function<void(FreeupDialog*)> freeup_opened;
    std::function<void(FodStatusDialog*)> status_opened;
    // "Couldn't reach the server: …"; default: a message box.
    std::function<void(const std::string& text)> inform_error;
    // The platform the start-up steps see; default: this build's.
    std::string platform;
};

// Sets on_free_space, on_files_on_demand, start_fod_mac and
// start_fod_windows. Whatever a start step starts lives as long as the view.
void add_fod_hooks(MainOptions& options, FodHookOptions fod = {});

}  // namespace lumvale

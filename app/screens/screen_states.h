// The window's screens in the states people need to see, produced for real:
// a reference server started with a scripted account, a temporary home
// folder, the setup wizard and the main view of the shipped window code.
//
//   wizard-empty           the wizard as a first start shows it
//   wizard-wrong-password  a link refused for a wrong password
//   main-up-to-date        the main view after the first sync
//   main-syncing           a sync in progress with the live transfer card
//   main-conflict          a conflict set aside, shown in the history
//   settings               the Settings window above the main view
//   folders                the Folders window, one folder unticked
//   sign-out               the Sign out window
//   main-offline           the server gone: both lights red
//
// Needs a QApplication. Sets HOME to a temporary folder for the whole
// process (the window keeps its files there), so call it before anything
// else reads the home folder.
#pragma once

#include <QImage>
#include <functional>
#include <string>
#include <vector>

namespace lumvale {

struct ScreenShot {
    std::string name;                  // as listed above; the PNG's name
    QImage image;                      // the whole window
    std::vector<std::string> texts;    // what the widget tree shows (visible_texts)
    std::vector<std::string> required; // texts this state must show
    std::vector<std::string> clipped;  // buttons whose label is cut (clipped_buttons)
};

// Drives every state in order and hands each screen to `shot` as soon as it
// is reached. Throws std::runtime_error naming the state that was not
// reached within its time.
void run_screen_states(const std::function<void(const ScreenShot&)>& shot);

}  // namespace lumvale

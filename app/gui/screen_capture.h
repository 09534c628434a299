// A picture of the desktop window for the operator: Qt's own rendering of
// the window (QWidget::grab), never a grab of the screen, so nothing that
// lies over or beside the window (another program, a notification) can end
// up in the report. Scaled down to 1100 pixels wide when wider, encoded as
// a compressed PNG and given as standard base64.
//
// UI thread only: the window is read while it is drawn.
#pragma once

#include <QImage>
#include <QWidget>
#include <optional>
#include <string>

namespace lumvale {

inline constexpr int SCREENSHOT_MAX_WIDTH = 1100;

// The image at most 1100 pixels wide: a wider one is scaled to 1100 by
// height * 1100 / width (whole pixels, fraction dropped), smoothly.
QImage fit_screenshot_width(const QImage& image);

// The PNG of `window`, base64; nothing without a window, for one narrower
// or lower than 2 pixels, or when drawing or encoding fails (logged as
// "screenshot capture failed: ...").
std::optional<std::string> capture_window_png_base64(QWidget* window);

// The same for this process's root window (root_window()); nothing in a
// process that has none (the tray agent, a background sync).
std::optional<std::string> _capture_screenshot();

}  // namespace lumvale

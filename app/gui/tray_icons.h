// The tray's four icons, drawn once at start from the application icon:
// "idle" is the icon itself; "sync", "paused" and "error" carry a coloured
// badge touching the bottom-right corner.
#pragma once

#include <QColor>
#include <QImage>
#include <filesystem>
#include <map>
#include <string>

namespace lumvale {

// Badge colours by icon key.
QColor tray_badge_colour(const std::string& key);

// The image with the badge: r = width / 4, a filled circle in the box from
// (w - 2r, h - 2r) to (w, h) with a white outline 2 pixels wide.
QImage with_badge(const QImage& base, const QColor& colour);

// "lumvale-icon-512.png", else "lumvale-icon-64.png" from `assets_dir`, as
// RGBA; a small plain square when neither loads (a missing asset is tolerated).
QImage tray_base_image(const std::filesystem::path& assets_dir);

// `load_icons`: the four icons by key.
std::map<std::string, QImage> load_icons(const std::filesystem::path& assets_dir);
std::map<std::string, QImage> load_icons();

}  // namespace lumvale

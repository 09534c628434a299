/*
 * Makes the tray images from one base picture, which is the first asset that loads or else a plain
 * square. The idle icon is that picture itself; the others are copies with a badge coloured by
 * key.
 */
#include "app/gui/tray_icons.h"

#include <QPainter>
#include <QPen>

#include "app/assets.h"
#include "app/tray_texts.h"

namespace lumvale {

QColor tray_badge_colour(const std::string& key) {
    if (key == ICON_SYNC) return QColor(36, 86, 214, 255);
    if (key == ICON_PAUSED) return QColor(150, 150, 150, 255);
    if (key == ICON_ERROR) return QColor(179, 38, 30, 255);
    // Other keys, idle among them, get an invalid colour; load_icons draws no badge for idle.
    return QColor();
}

QImage with_badge(const QImage& base, const QColor& colour) {
    QImage img = base.convertToFormat(QImage::Format_RGBA8888);
    const int w = img.width();
    const int h = img.height();
    // For a 512 x 512 base r is 128: the path runs from 257 to 511 on both axes, and its outline
    // covers 256 to 512.
    const int r = w / 4;
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(colour);
    // The 2-pixel pen is centred on the path: inset by one pixel so the
    // outline stays inside the box, as the circle touches the corner.
    QPen pen(QColor(255, 255, 255, 255));
    pen.setWidthF(2.0);
    p.setPen(pen);
    p.drawEllipse(QRectF(w - 2 * r + 1.0, h - 2 * r + 1.0, 2 * r - 2.0, 2 * r - 2.0));
    // The painter must let go of img before the image is returned.
    p.end();
    return img;
}

QImage tray_base_image(const std::filesystem::path& assets_dir) {
    for (const char* name : {ICON_512, ICON_64}) {
        QImage img;
        if (img.load(QString::fromStdString((assets_dir / name).string()))) {
            return img.convertToFormat(QImage::Format_RGBA8888);
        }
    }
    QImage fallback(64, 64, QImage::Format_RGBA8888);
    fallback.fill(QColor(0x4F, 0x46, 0xE5));
    return fallback;
}

std::map<std::string, QImage> load_icons(const std::filesystem::path& assets_dir) {
    const QImage base = tray_base_image(assets_dir);
    std::map<std::string, QImage> icons;
    icons[ICON_IDLE] = base;
    for (const char* key : {ICON_SYNC, ICON_PAUSED, ICON_ERROR}) icons[key] = with_badge(base, tray_badge_colour(key));
    return icons;
}

std::map<std::string, QImage> load_icons() { return load_icons(resource_dir() / "assets"); }

}  // namespace lumvale

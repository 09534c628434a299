/*
 * Turns a widget into base64 text of a PNG by settling its layout, rendering it, narrowing the
 * image if needed and encoding it in memory. Failures end as a logged warning and an empty result,
 * so callers need to handle just one kind of failure. The root window variant passes on whatever
 * pointer is registered, null included.
 */
#include "app/gui/screen_capture.h"

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QLayout>
#include <QPixmap>

#include <stdexcept>

#include "app/gui/root_window.h"
#include "base/quote.h"
#include "diag/log.h"

namespace lumvale {

QImage fit_screenshot_width(const QImage& image) {
    if (image.width() <= SCREENSHOT_MAX_WIDTH) return image;
    // Multiplying before dividing keeps the precision, and long long keeps the product from
    // overflowing. An image of 1280x1000 gives 1000 * 1100 / 1280 = 859.
    const long long height = static_cast<long long>(image.height()) * SCREENSHOT_MAX_WIDTH / image.width();
    return image.scaled(SCREENSHOT_MAX_WIDTH, static_cast<int>(std::max(1LL, height)), Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation);
}

std::optional<std::string> capture_window_png_base64(QWidget* window) {
    if (!window) return std::nullopt;
    try {
        // Pending layout first, so the picture shows what the user sees.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // Sent layout requests may still leave the window's own layout inactive, so it is
        // activated before the size is read.
        if (window->layout()) window->layout()->activate();
        if (window->width() < 2 || window->height() < 2) return std::nullopt;

        QPixmap pixmap = window->grab();
        if (pixmap.isNull()) throw std::runtime_error("the window gave no picture");
        QImage image = pixmap.toImage();
        // A high-density screen draws more pixels than the window's size.
        image.setDevicePixelRatio(1.0);
        // With the ratio at 1 the limit applies to real pixels: a 780 wide window drawn at ratio 2
        // is 1560 wide and gets scaled. RGB888 has no alpha channel.
        image = fit_screenshot_width(image).convertToFormat(QImage::Format_RGB888);

        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // Quality 0 is the PNG writer's strongest compression.
        if (!image.save(&buffer, "PNG", 0) || png.isEmpty()) throw std::runtime_error("PNG encoding failed");
        return png.toBase64().toStdString();
    } catch (const std::exception& e) {
        log.warning("screenshot capture failed: %s", quote_text(e.what()));
    } catch (...) {
        log.warning("screenshot capture failed: %s", quote_text("an unknown failure"));
    }
    return std::nullopt;
}

std::optional<std::string> _capture_screenshot() { return capture_window_png_base64(root_window()); }

}  // namespace lumvale

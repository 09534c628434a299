/*
 * Draws a status badge as a coloured circle pixmap with a centred text label over it. A change of
 * look asks the circle cache first and draws only on a miss, at enlarged size and then scaled
 * down. The cache is shared by all callers in the process and has no lock, so it relies on them
 * staying on one thread.
 */
#include "app/gui/badge_image.h"

#include <QPainter>
#include <QVBoxLayout>
#include <map>
#include <utility>

#include "app/gui/app_font.h"

namespace lumvale {
namespace {

// Drawing at four times the size and scaling down gives the circle a
// smooth edge that plain antialiasing at 58 px does not.
constexpr int OVERSAMPLE = 4;

std::map<std::pair<QRgb, int>, QPixmap>& cache() {
    static std::map<std::pair<QRgb, int>, QPixmap> circles;
    return circles;
}

}  // namespace

QPixmap badge_circle(const QColor& colour, int size) {
    // The key uses rgba(), so two colours that differ only in alpha get separate circles.
    const auto key = std::make_pair(colour.rgba(), size);
    auto& circles = cache();
    if (auto it = circles.find(key); it != circles.end()) return it->second;

    // The default size of 58 is drawn on a square of 232 pixels.
    const int big = size * OVERSAMPLE;
    QImage image(big, big, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is read for scaling.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(0, 0, big, big);
    }
    QPixmap circle = QPixmap::fromImage(
        image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    // Nothing here removes an entry, so the cache grows with each new colour and size.
    circles.emplace(key, circle);
    return circle;
}

std::size_t badge_circle_cache_size() { return cache().size(); }

Badge::Badge(QWidget* parent) : QLabel(parent), glyph_(new QLabel(this)) {
    setFixedSize(BADGE_SIZE, BADGE_SIZE);
    setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(glyph_);
    glyph_->setObjectName("status_badge_glyph");
    glyph_->setAlignment(Qt::AlignCenter);
    glyph_->setFont(app_font(24, "bold"));
    QPalette p = glyph_->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    glyph_->setPalette(p);
    glyph_->setAttribute(Qt::WA_TranslucentBackground);
}

void Badge::set_look(const QString& glyph, const QColor& circle) {
    circle_ = circle;
    setPixmap(badge_circle(circle, BADGE_SIZE));
    glyph_->setText(glyph);
}

QString Badge::glyph() const { return glyph_->text(); }

}  // namespace lumvale

// The status card's badge: a filled circle in the state's colour with a
// white glyph centred on it. The circle is drawn at four times its size and
// scaled down smoothly so its edge is clean; one image is kept per colour
// and size, so status changes do not redraw images.
//
// UI thread only.
#pragma once

#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <cstddef>

namespace lumvale {

inline constexpr int BADGE_SIZE = 58;

// The circle of `colour`, `size` pixels across, on a transparent square.
QPixmap badge_circle(const QColor& colour, int size = BADGE_SIZE);
// How many circles are kept.
std::size_t badge_circle_cache_size();

// The circle with its glyph (font 24 bold, white) on top.
class Badge : public QLabel {
public:
    explicit Badge(QWidget* parent = nullptr);

    void set_look(const QString& glyph, const QColor& circle);
    QString glyph() const;
    QColor circle() const { return circle_; }

private:
    QLabel* glyph_;
    QColor circle_;
};

}  // namespace lumvale

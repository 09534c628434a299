/*
 * Reads back what a person would see in a widget tree and in a picture of it. Two recursive walks
 * gather visible texts and cut button labels, skipping a hidden widget with everything below it;
 * two further checks search those texts and tell a drawn picture from an empty one.
 */
#include "app/screens/widget_texts.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <unordered_set>

namespace lumvale {

namespace {

// Widgets other than labels, buttons and line edits give an empty string, which collect() leaves
// out.
std::string text_of(const QWidget* w) {
    if (auto* label = qobject_cast<const QLabel*>(w)) return label->text().toStdString();
    if (auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text().toStdString();
    if (auto* edit = qobject_cast<const QLineEdit*>(w)) {
        // A password is never read back out of its field.
        if (edit->echoMode() != QLineEdit::Normal) return "";
        return edit->text().toStdString();
    }
    return "";
}

// Depth first, a parent's text before those of its children.
void collect(const QWidget* w, std::vector<std::string>& out) {
    if (!w->isVisible()) return;
    std::string text = text_of(w);
    if (!text.empty()) out.push_back(std::move(text));
    for (const QObject* child : w->children()) {
        if (auto* cw = qobject_cast<const QWidget*>(child)) collect(cw, out);
    }
}

constexpr int CLIP_TOLERANCE = 2;

// Only push buttons are measured; other kinds are passed over, but their children are still
// visited.
void collect_clipped(const QWidget* w, std::vector<std::string>& out) {
    if (!w->isVisible()) return;
    if (auto* button = qobject_cast<const QPushButton*>(w); button && !button->text().isEmpty()) {
        // The room the style leaves for the label inside the button's
        // frame and padding, against the label's own width.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        // With an 80-pixel label and a 16-pixel icon, 80 + 16 + 4 = 100 are needed. A room of 98
        // passes thanks to the tolerance, 97 is reported.
        const int needed = button->fontMetrics().horizontalAdvance(button->text()) +
                           (button->icon().isNull() ? 0 : button->iconSize().width() + 4);
        // A pixel or two into the padding still reads whole.
        if (needed > room.width() + CLIP_TOLERANCE) out.push_back(button->text().toStdString());
    }
    for (const QObject* child : w->children()) {
        if (auto* cw = qobject_cast<const QWidget*>(child)) collect_clipped(cw, out);
    }
}

}  // namespace

// A null root gives an empty list, as in visible_texts().
std::vector<std::string> clipped_buttons(const QWidget* root) {
    std::vector<std::string> out;
    if (root) collect_clipped(root, out);
    return out;
}

std::vector<std::string> visible_texts(const QWidget* root) {
    std::vector<std::string> out;
    if (root) collect(root, out);
    return out;
}

// `wanted` may be any part of one text, but is not matched across two.
bool shows_text(const std::vector<std::string>& texts, const std::string& wanted) {
    for (const auto& t : texts) {
        if (t.find(wanted) != std::string::npos) return true;
    }
    return false;
}

bool looks_blank(const QImage& image, int min_colours) {
    if (image.isNull() || image.width() == 0 || image.height() == 0) return true;
    // Gives every pixel 32 bits, which the cast to QRgb below relies on.
    QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    std::unordered_set<QRgb> colours;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            colours.insert(line[x]);
            // Stops at the first pixel that brings enough colours, so a drawn picture is rarely
            // read to its end.
            if (static_cast<int>(colours.size()) >= min_colours) return false;
        }
    }
    return true;
}

}  // namespace lumvale

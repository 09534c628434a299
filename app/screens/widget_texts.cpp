#include "app/screens/widget_texts.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <unordered_set>

namespace lumvale {

namespace {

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

void collect(const QWidget* w, std::vector<std::string>& out) {
    if (!w->isVisible()) return;
    std::string text = text_of(w);
    if (!text.empty()) out.push_back(std::move(text));
    for (const QObject* child : w->children()) {
        if (auto* cw = qobject_cast<const QWidget*>(child)) collect(cw, out);
    }
}

}  // namespace

std::vector<std::string> visible_texts(const QWidget* root) {
    std::vector<std::string> out;
    if (root) collect(root, out);
    return out;
}

bool shows_text(const std::vector<std::string>& texts, const std::string& wanted) {
    for (const auto& t : texts) {
        if (t.find(wanted) != std::string::npos) return true;
    }
    return false;
}

bool looks_blank(const QImage& image, int min_colours) {
    if (image.isNull() || image.width() == 0 || image.height() == 0) return true;
    QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    std::unordered_set<QRgb> colours;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            colours.insert(line[x]);
            if (static_cast<int>(colours.size()) >= min_colours) return false;
        }
    }
    return true;
}

}  // namespace lumvale

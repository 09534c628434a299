#include "app/gui/app_font.h"

#include <QApplication>

#include "app/font_rule.h"

namespace lumvale {

QFont app_font(double size, const std::string& weight) {
    FontSpec spec = font_spec(size, weight);
    QFont font = QApplication::font();
    font.setPointSize(spec.size > 0 ? spec.size : 1);
    font.setBold(spec.bold);
    return font;
}

}  // namespace lumvale

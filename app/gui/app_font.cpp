/*
 * Applies the size and weight from font_spec to a copy of the application's default font.
 */
#include "app/gui/app_font.h"

#include <QApplication>

#include "app/font_rule.h"

namespace lumvale {

QFont app_font(double size, const std::string& weight) {
    FontSpec rule = font_spec(size, weight);
    QFont font = QApplication::font();
    // Qt requires a point size above 0, so a size that rounds to 0 or less becomes 1.
    font.setPointSize(rule.size > 0 ? rule.size : 1);
    font.setBold(rule.bold);
    return font;
}

}  // namespace lumvale

/*
 * Creates text labels that share the font rule and differ in whether a palette or a style sheet
 * colours them.
 */
#include "app/gui/app_label.h"

#include <QPalette>

#include "app/gui/app_font.h"

namespace lumvale {

void set_text_colour(QWidget* w, const QColor& colour) {
    // Starts from the widget's current palette so that its other colour roles are kept.
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    w->setPalette(p);
}

QLabel* app_label(const QString& text, double size, const char* weight, const QColor& colour, QWidget* parent,
                  const char* name) {
    // A parent deletes the label with itself; without one the caller owns it.
    auto* label = new QLabel(text, parent);
    if (name) label->setObjectName(name);
    label->setFont(app_font(size, weight));
    set_text_colour(label, colour);
    return label;
}

QLabel* sheet_label(const QString& text, double size, const char* weight, const QString& colour, QWidget* parent,
                    const char* name) {
    auto* label = new QLabel(text, parent);
    if (name) label->setObjectName(name);
    label->setFont(app_font(size, weight));
    // The transparent background lets the styled box behind the label show through.
    label->setStyleSheet(QString("color: %1; background: transparent;").arg(colour));
    return label;
}

}  // namespace lumvale

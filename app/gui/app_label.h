// Labels in the application's font rule and palette colours.
//
// Two ways to colour text: through the widget's palette, which later
// set_text_colour calls change (status lines, light labels), and through a
// style sheet, for labels on boxes that are themselves styled by a style
// sheet (rows, cards, the wizard), where the sheet decides the colour.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

namespace lumvale {

// Sets the text colour through the widget's palette.
void set_text_colour(QWidget* w, const QColor& colour);

// A label in the font rule's `size` and `weight` ("normal" or "bold"),
// coloured through its palette; named `name` when given.
QLabel* app_label(const QString& text, double size, const char* weight, const QColor& colour, QWidget* parent,
                  const char* name = nullptr);

// The same, coloured through a style sheet on a transparent background.
QLabel* sheet_label(const QString& text, double size, const char* weight, const QString& colour, QWidget* parent,
                    const char* name = nullptr);

}  // namespace lumvale

/*
 * Gives the application a fixed light look on every platform. Environment settings come first,
 * before the QApplication exists; style and palette are then applied to the running application.
 */
#include "app/gui/appearance.h"

#include <QApplication>
#include <QStyleFactory>
#include <cstdlib>

#include "app/palette.h"

namespace lumvale {

void prepare_toolkit_appearance() {
#ifdef _WIN32
    // Qt reads this variable while the application object starts up, so setting it later would not
    // turn its scaling off.
    _putenv_s("QT_ENABLE_HIGHDPI_SCALING", "0");
#endif
}

QPalette light_palette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(C_BG));
    p.setColor(QPalette::WindowText, QColor(C_INK));
    p.setColor(QPalette::Base, QColor(C_CARD));
    p.setColor(QPalette::AlternateBase, QColor(C_SOFT));
    p.setColor(QPalette::Text, QColor(C_INK));
    p.setColor(QPalette::PlaceholderText, QColor(C_FAINT));
    p.setColor(QPalette::Button, QColor(C_CARD));
    p.setColor(QPalette::ButtonText, QColor(C_INK));
    p.setColor(QPalette::Highlight, QColor(C_INDIGO));
    p.setColor(QPalette::HighlightedText, QColor(C_CARD));
    p.setColor(QPalette::ToolTipBase, QColor(C_CARD));
    p.setColor(QPalette::ToolTipText, QColor(C_INK));
    p.setColor(QPalette::Link, QColor(C_INDIGO));
    p.setColor(QPalette::Mid, QColor(C_LINE));
    // The calls above set a role for all states, so these disabled colours must follow them or be
    // overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(C_FAINT));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(C_FAINT));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(C_FAINT));
    return p;
}

void apply_light_appearance(QApplication& app) {
    // If the style cannot be created the current one stays; otherwise the application takes
    // ownership of it.
    if (QStyle* fusion = QStyleFactory::create("Fusion")) app.setStyle(fusion);
    app.setPalette(light_palette());
}

}  // namespace lumvale

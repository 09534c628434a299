#include "app/gui/connection_footer.h"

#include <QHBoxLayout>

#include "app/gui/app_label.h"
#include "app/gui/app_font.h"
#include "app/main_view_texts.h"
#include "app/palette.h"

namespace lumvale {
namespace {

void show_label(QLabel* label, const char* name, bool up) {
    const LightLabel look = light_label(name, up);
    label->setText(QString::fromStdString(look.text));
    set_text_colour(label, QColor(look.colour));
}

}  // namespace

ConnectionFooter::ConnectionFooter(QWidget* parent) : QFrame(parent) {
    setObjectName("connection_footer");
    setFixedHeight(FOOTER_HEIGHT);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(C_SOFT));
    setPalette(p);

    internet_light_ = app_label(QString::fromUtf8(LIGHT_GLYPH), 14, "bold", QColor(C_FAINT), this, "internet_light");
    internet_label_ = app_label(QString::fromUtf8(INTERNET_NAME), 12, "normal", QColor(C_MUT), this, "internet_label");
    server_light_ = app_label(QString::fromUtf8(LIGHT_GLYPH), 14, "bold", QColor(C_FAINT), this, "server_light");
    server_label_ = app_label(QString::fromUtf8(SERVER_NAME), 12, "normal", QColor(C_MUT), this, "server_label");

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 0, 18, 0);
    row->setSpacing(0);
    row->addWidget(internet_light_, 0, Qt::AlignVCenter);
    row->addSpacing(5);
    row->addWidget(internet_label_, 0, Qt::AlignVCenter);
    row->addSpacing(22);
    row->addWidget(server_light_, 0, Qt::AlignVCenter);
    row->addSpacing(5);
    row->addWidget(server_label_, 0, Qt::AlignVCenter);
    row->addStretch(1);
}

void ConnectionFooter::set_states(bool internet_up, bool server_up, double phase) {
    internet_ = internet_up ? LinkState::up : LinkState::down;
    server_ = server_up ? LinkState::up : LinkState::down;
    show_label(internet_label_, INTERNET_NAME, internet_up);
    show_label(server_label_, SERVER_NAME, server_up);
    paint_lights(phase);
}

void ConnectionFooter::paint_lights(double phase) {
    set_text_colour(internet_light_, QColor(QString::fromStdString(light_colour(internet_, phase))));
    set_text_colour(server_light_, QColor(QString::fromStdString(light_colour(server_, phase))));
}

}  // namespace lumvale

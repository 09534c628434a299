#include "app/gui/connection_footer.h"

#include <QHBoxLayout>

#include "app/gui/app_font.h"
#include "app/main_view_texts.h"
#include "app/palette.h"

namespace lumvale {
namespace {

void set_text_colour(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    w->setPalette(p);
}

QLabel* make_label(QWidget* parent, const char* name, const char* text, double size, const char* weight,
                   const char* colour) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(name);
    label->setFont(app_font(size, weight));
    set_text_colour(label, QColor(colour));
    return label;
}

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

    internet_light_ = make_label(this, "internet_light", LIGHT_GLYPH, 14, "bold", C_FAINT);
    internet_label_ = make_label(this, "internet_label", INTERNET_NAME, 12, "normal", C_MUT);
    server_light_ = make_label(this, "server_light", LIGHT_GLYPH, 14, "bold", C_FAINT);
    server_label_ = make_label(this, "server_label", SERVER_NAME, 12, "normal", C_MUT);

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

/*
 * Builds the footer row of two lights with labels and keeps the last known state of each link. A
 * check's answer stores both states, rewrites the labels and then repaints; between answers the
 * pulse needs only the repaint, which works out each colour from the stored state and the phase.
 * The widgets are children of the footer, so Qt deletes them with it.
 */
#include "app/gui/connection_footer.h"

#include <QHBoxLayout>
#include <QPainter>
#include <algorithm>

#include "app/gui/app_label.h"
#include "app/gui/app_font.h"
#include "app/main_view_texts.h"
#include "app/palette.h"

namespace lumvale {
namespace {

// A light: the "●" glyph drawn as a filled circle of the same size in the
// palette's text colour. The pulse repaints it sixteen times a second; a
// circle needs no text layout, which keeps an idle window idle.
class LightDot : public QLabel {
public:
    LightDot(QWidget* parent, const char* name) : QLabel(QString::fromUtf8(LIGHT_GLYPH), parent) {
        setObjectName(name);
        setFont(app_font(14, "bold"));
        const QRect glyph = fontMetrics().boundingRect(QString::fromUtf8(LIGHT_GLYPH));
        // The smaller side of the glyph's box sets the diameter, with a floor of 6: a box of 9 by
        // 8 gives 8, one of 5 by 4 gives 6.
        diameter_ = std::max(6, std::min(glyph.width(), glyph.height()));
        // The 2 extra pixels leave one on each side for the smoothed edge.
        setFixedSize(diameter_ + 2, fontMetrics().height());
        set_text_colour(this, QColor(C_FAINT));
        // It paints its whole rectangle, so a pulse repaints nothing under it.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    // Repaints only when the colour changed.
    void set_colour(const QColor& colour) {
        if (palette().color(QPalette::WindowText) == colour) return;
        set_text_colour(this, colour);
        update();
    }

protected:
    // QLabel's own painting is not called, so the glyph text is not drawn. The fill comes first
    // because the opaque attribute promises Qt that the whole rectangle is painted here.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(C_SOFT));
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::WindowText));
        const QRectF circle((width() - diameter_) / 2.0, (height() - diameter_) / 2.0, diameter_, diameter_);
        p.drawEllipse(circle);
    }

private:
    int diameter_ = 10;
};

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

    internet_light_ = new LightDot(this, "internet_light");
    internet_label_ = app_label(QString::fromUtf8(INTERNET_NAME), 12, "normal", QColor(C_MUT), this, "internet_label");
    server_light_ = new LightDot(this, "server_light");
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
    // Stored before the repaint, since paint_lights reads these members for the colours.
    internet_ = internet_up ? LinkState::up : LinkState::down;
    server_ = server_up ? LinkState::up : LinkState::down;
    show_label(internet_label_, INTERNET_NAME, internet_up);
    show_label(server_label_, SERVER_NAME, server_up);
    paint_lights(phase);
}

void ConnectionFooter::paint_lights(double phase) {
    // The casts hold because the constructor makes both lights as LightDot; the header knows them
    // only as QLabel, since LightDot is local to this file.
    static_cast<LightDot*>(internet_light_)->set_colour(QColor(QString::fromStdString(light_colour(internet_, phase))));
    static_cast<LightDot*>(server_light_)->set_colour(QColor(QString::fromStdString(light_colour(server_, phase))));
}

}  // namespace lumvale

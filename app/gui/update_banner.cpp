/*
 * Lays out one row of glyph, message and two buttons, and restyles, fills and rewraps it on
 * request. A caller passes a BannerLook to show_look, which changes the style sheets only when the
 * style differs, sets texts and buttons, and ends in reflow. reflow also runs on every resize and
 * remembers the last width it gave, so the two paths do not repeat each other's work. Clicks go to
 * two replaceable hooks; the widget itself decides nothing about updates.
 */
#include "app/gui/update_banner.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "app/gui/app_label.h"
#include "app/gui/app_font.h"
#include "app/main_view_texts.h"
#include "app/palette.h"

namespace lumvale {
namespace {

// Fill and border of the banner, fill and hover of its install button.
struct StyleColours {
    const char* fill;
    const char* border;
    const char* button;
    const char* hover;
};

// The warning style uses one colour for border, button and hover, so its install button does not
// change under the pointer. Every style other than warning gets the calm colours.
StyleColours colours_of(BannerStyle style) {
    if (style == BannerStyle::warning) return {"#fff4e5", C_WARN, C_WARN, C_WARN};
    return {"#eef1ff", C_INDIGO, C_INDIGO, C_INDIGO_D};
}

}  // namespace

UpdateBanner::UpdateBanner(QWidget* parent) : QWidget(parent) {
    setObjectName("update_banner");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 12, 0, 0);
    outer->setSpacing(0);

    auto* box = new QFrame(this);
    box_ = box;
    box->setObjectName("update_banner_box");
    outer->addWidget(box);

    auto* glyph = new QLabel(QString::fromUtf8(UPDATE_GLYPH), box);
    glyph->setObjectName("update_banner_glyph");
    glyph->setFont(app_font(18, "bold"));
    set_text_colour(glyph, C_INDIGO);

    message_ = new QLabel(box);
    message_->setObjectName("update_banner_message");
    message_->setFont(app_font(13, "bold"));
    message_->setWordWrap(true);
    set_text_colour(message_, C_INK);

    later_ = new QPushButton(QString::fromUtf8(UPDATE_LATER_LABEL), box);
    later_->setObjectName("update_later_button");
    later_->setFixedHeight(34);
    later_->setFont(app_font(12));
    later_->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: "
                                  "10px; padding: 0 14px; } QPushButton:hover { background: %4; }")
                              .arg(C_CARD, C_INK, C_LINE, C_SOFT));
    // Hidden explicitly, so that showing the banner does not bring the button along; show_look and
    // show_banner decide whether it appears.
    later_->hide();

    install_ = new QPushButton(QString::fromUtf8(UPDATE_INSTALL_LABEL), box);
    install_->setObjectName("update_install_button");
    install_->setFixedHeight(34);
    install_->setFont(app_font(12, "bold"));

    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(16, 10, 12, 10);
    row->setSpacing(0);
    row->addWidget(glyph, 0, Qt::AlignVCenter);
    row->addSpacing(10);
    // The message alone has a stretch factor, so it takes the spare width up to the maximum that
    // reflow sets.
    row->addWidget(message_, 1, Qt::AlignVCenter);
    // Room the wrapped message leaves goes here, so the message stays at
    // the left instead of being centred in its slot.
    row->addStretch(0);
    row->addSpacing(8);
    row->addWidget(later_, 0, Qt::AlignVCenter);
    row->addSpacing(8);
    row->addWidget(install_, 0, Qt::AlignVCenter);

    // The hook is looked up at click time, so set_hooks may be called after construction and may
    // replace an earlier hook.
    connect(install_, &QPushButton::clicked, this, [this] {
        if (on_install_) on_install_();
    });
    connect(later_, &QPushButton::clicked, this, [this] {
        if (on_later_) on_later_();
    });
    // style_ already starts as calm, and show_look skips set_style when the style is unchanged.
    // Without this call the box and the install button would have no style sheet until the first
    // warning.
    set_style(BannerStyle::calm);
    hide();
}

void UpdateBanner::set_style(BannerStyle style) {
    style_ = style;
    const StyleColours c = colours_of(style);
    box_->setStyleSheet(
        QString("QFrame#update_banner_box { background: %1; border: 1px solid %2; border-radius: 12px; }")
            .arg(c.fill, c.border));
    install_->setStyleSheet(QString("QPushButton { background: %1; color: #ffffff; border: none; border-radius: "
                                    "10px; padding: 0 14px; } QPushButton:hover { background: %2; } "
                                    "QPushButton:disabled { background: %3; color: #ffffff; }")
                                .arg(c.button, c.hover, C_FAINT));
}

void UpdateBanner::show_look(const BannerLook& look) {
    // Setting a style sheet makes Qt restyle the widget, so a countdown that calls this on each
    // tick avoids it while the style stays the same.
    if (look.style != style_) set_style(look.style);
    message_->setText(QString::fromStdString(look.message));
    later_->setVisible(look.later_visible);
    later_->setEnabled(look.later_visible);
    install_->setVisible(look.install_visible);
    install_->setText(QString::fromStdString(look.install_label));
    install_->setEnabled(look.install_enabled);
    show();
    // "Later" coming or going changes the room the message has.
    reflow();
}

// Works out the message's maximum width from the banner's width and the buttons' preferred widths.
// The install button's label can change, so its size hint is read afresh each time.
void UpdateBanner::reflow() {
    const int install_width = install_->sizeHint().width();
    // isVisibleTo(this) tells whether the button would show if the banner did, so the answer is
    // right even while the banner is hidden. A width of -1 stands for no "Later" button, as
    // distinct from a width of zero.
    const int later_width = later_->isVisibleTo(this) ? later_->sizeHint().width() : -1;
    const std::optional<int> wrap = banner_wrap_width(width(), install_width, later_width);
    // A missing result keeps the old width. Stopping on an equal width also ends the cycle in
    // which a new maximum causes a layout, which may resize the banner and call this again.
    if (!wrap || *wrap == wrap_width_) return;
    wrap_width_ = *wrap;
    message_->setMaximumWidth(wrap_width_);
}

void UpdateBanner::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    reflow();
}

void UpdateBanner::set_hooks(std::function<void()> on_install, std::function<void()> on_later) {
    on_install_ = std::move(on_install);
    on_later_ = std::move(on_later);
}

// Leaves the style, the install button and the wrap width as they were; show_look is the one that
// sets all of them.
void UpdateBanner::show_banner(const QString& message, bool offer_later) {
    message_->setText(message);
    later_->setVisible(offer_later);
    show();
}

void UpdateBanner::hide_banner() { hide(); }

}  // namespace lumvale

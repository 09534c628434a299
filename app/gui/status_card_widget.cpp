/*
 * Draws the status card and its storage meter. The constructor lays out three columns with
 * placeholder texts; after that show_status() changes the badge, headline and sub-line, and
 * show_meter() changes the storage column. The two touch separate widgets, so they can be called
 * in either order. MeterBar paints itself from a stored fraction.
 */
#include "app/gui/status_card_widget.h"

#include <QGridLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "app/gui/app_label.h"
#include "app/gui/app_font.h"
#include "app/main_view_texts.h"
#include "app/palette.h"
#include "app/status_badge.h"

namespace lumvale {
namespace {

}  // namespace

MeterBar::MeterBar(QWidget* parent) : QWidget(parent) {
    setObjectName("storage_meter");
    setFixedSize(150, 7);
}

void MeterBar::set_fraction(double fraction) {
    // Clamping keeps the filled part inside the track: 1.3 becomes 1 and -0.2 becomes 0. update()
    // then queues a repaint instead of painting at once.
    fraction_ = std::clamp(fraction, 0.0, 1.0);
    update();
}

void MeterBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(C_SOFT));
    painter.drawRoundedRect(rect(), 4, 4);
    // Rounds to the nearest pixel. On the 150 pixel bar 0.004 gives 0.6 and fills one pixel, while
    // 0.003 gives 0.45 and fills none.
    const int filled = static_cast<int>(width() * fraction_ + 0.5);
    if (filled > 0) {
        painter.setBrush(QColor(C_INDIGO));
        painter.drawRoundedRect(QRect(0, 0, filled, height()), 4, 4);
    }
}

StatusCardWidget::StatusCardWidget(const QString& root_path, QWidget* parent) : QFrame(parent) {
    setObjectName("status_card");
    // The selector names this card because QLabel is a QFrame too; a bare QFrame rule would put
    // the border round the labels inside as well.
    setStyleSheet(QString("QFrame#status_card { background: %1; border: 1px solid %2; border-radius: 16px; }")
                      .arg(C_CARD, C_LINE));

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    // The text column takes the spare width, which keeps the badge and the storage column at the
    // edges.
    grid->setColumnStretch(1, 1);

    // Column 1: the badge, "✓" on indigo until the first status.
    badge_ = new Badge(this);
    badge_->setObjectName("status_badge");
    badge_->set_look(QString::fromUtf8("✓"), QColor(C_INDIGO));
    auto* badge_box = new QVBoxLayout();
    badge_box->setContentsMargins(20, 20, 16, 20);
    badge_box->addWidget(badge_, 0, Qt::AlignCenter);
    grid->addLayout(badge_box, 0, 0, 3, 1);

    // Column 2: headline, sub-line, sync root.
    headline_ = app_label(QString::fromUtf8(STARTING_HEADLINE), 22, "bold", QColor(C_INK), this, "status_headline");
    sub_ = app_label(QString(), 13, "normal", QColor(C_MUT), this, "status_sub");
    sub_->setWordWrap(true);
    // No member keeps this label, since the sync root stays the same for the life of the card. Its
    // text can be selected for copying.
    auto* root = app_label(root_path, 12, "normal", QColor(C_FAINT), this, "status_root");
    root->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* text_box = new QVBoxLayout();
    text_box->setContentsMargins(0, 20, 0, 20);
    text_box->setSpacing(0);
    text_box->addWidget(headline_);
    text_box->addWidget(sub_);
    text_box->addSpacing(2);
    text_box->addWidget(root);
    text_box->addStretch(1);
    grid->addLayout(text_box, 0, 1, 3, 1);

    // Column 3: storage, right-aligned.
    auto* title = app_label(QString::fromUtf8(STORAGE_TITLE), 10, "bold", QColor(C_MUT), this, "storage_title");
    usage_ = app_label(QString::fromUtf8(NO_USAGE_YET), 17, "bold", QColor(C_INK), this, "storage_usage");
    bar_ = new MeterBar(this);
    percent_ = app_label(QString(), 11, "bold", QColor(C_MUT), this, "storage_percent");
    quota_ = app_label(QString(), 11, "normal", QColor(C_FAINT), this, "storage_quota");
    auto* storage_box = new QVBoxLayout();
    storage_box->setContentsMargins(22, 20, 22, 20);
    storage_box->setSpacing(0);
    storage_box->addWidget(title, 0, Qt::AlignRight);
    storage_box->addWidget(usage_, 0, Qt::AlignRight);
    storage_box->addSpacing(6);
    storage_box->addWidget(bar_, 0, Qt::AlignRight);
    storage_box->addSpacing(2);
    storage_box->addWidget(percent_, 0, Qt::AlignRight);
    storage_box->addWidget(quota_, 0, Qt::AlignRight);
    storage_box->addStretch(1);
    grid->addLayout(storage_box, 0, 2, 3, 1);
}

// The state picks the glyph, the circle and the sub-line's colour through badge_look(); the
// headline keeps its colour.
void StatusCardWidget::show_status(const StatusCard& card) {
    const BadgeLook look = badge_look(card.state);
    badge_->set_look(QString::fromUtf8(look.glyph), QColor(look.circle));
    headline_->setText(QString::fromStdString(card.headline));
    sub_->setText(QString::fromStdString(card.sub));
    set_text_colour(sub_, look.sub_colour);
}

void StatusCardWidget::show_meter(const StorageMeter& meter) {
    // Kept as given, so meter() can return a fraction outside 0..1 while bar_ holds the clamped
    // one.
    meter_ = meter;
    usage_->setText(QString::fromStdString(meter.usage));
    bar_->set_fraction(meter.fraction);
    percent_->setText(QString::fromStdString(meter.percent));
    quota_->setText(QString::fromStdString(meter.quota));
}

}  // namespace lumvale

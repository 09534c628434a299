#include "app/gui/update_banner.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/gui/app_label.h"
#include "app/gui/app_font.h"
#include "app/main_view_texts.h"
#include "app/palette.h"

namespace lumvale {
namespace {

}  // namespace

UpdateBanner::UpdateBanner(QWidget* parent) : QWidget(parent) {
    setObjectName("update_banner");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 12, 0, 0);
    outer->setSpacing(0);

    auto* box = new QFrame(this);
    box->setObjectName("update_banner_box");
    box->setStyleSheet(
        QString("QFrame#update_banner_box { background: #eef1ff; border: 1px solid %1; border-radius: 12px; }")
            .arg(C_INDIGO));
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
    later_->hide();

    install_ = new QPushButton(QString::fromUtf8(UPDATE_INSTALL_LABEL), box);
    install_->setObjectName("update_install_button");
    install_->setFixedHeight(34);
    install_->setFont(app_font(12, "bold"));
    install_->setStyleSheet(QString("QPushButton { background: %1; color: #ffffff; border: none; border-radius: "
                                    "10px; padding: 0 14px; } QPushButton:hover { background: %2; }")
                                .arg(C_INDIGO, C_INDIGO_D));

    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(16, 10, 12, 10);
    row->setSpacing(0);
    row->addWidget(glyph, 0, Qt::AlignVCenter);
    row->addSpacing(10);
    row->addWidget(message_, 1, Qt::AlignVCenter);
    row->addSpacing(8);
    row->addWidget(later_, 0, Qt::AlignVCenter);
    row->addSpacing(8);
    row->addWidget(install_, 0, Qt::AlignVCenter);

    connect(install_, &QPushButton::clicked, this, [this] {
        if (on_install_) on_install_();
    });
    connect(later_, &QPushButton::clicked, this, [this] {
        if (on_later_) on_later_();
    });
    hide();
}

void UpdateBanner::set_hooks(std::function<void()> on_install, std::function<void()> on_later) {
    on_install_ = std::move(on_install);
    on_later_ = std::move(on_later);
}

void UpdateBanner::show_banner(const QString& message, bool offer_later) {
    message_->setText(message);
    later_->setVisible(offer_later);
    show();
}

void UpdateBanner::hide_banner() { hide(); }

}  // namespace lumvale

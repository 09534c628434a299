#include "app/gui/header_band.h"

#include <QHBoxLayout>
#include <QPixmap>
#include <cmath>

#include "app/gui/app_label.h"
#include "app/assets.h"
#include "app/conf/build_settings.h"
#include "app/gui/app_font.h"
#include "app/main_view_texts.h"

namespace lumvale {
namespace {

constexpr const char* HEADER_FILL = "#e2e8f0";
constexpr const char* WORD_FIRST_COLOUR = "#0F172A";
constexpr const char* WORD_SECOND_COLOUR = "#8B5CF6";
constexpr const char* VERSION_COLOUR = "#64748b";
constexpr const char* ACCOUNT_COLOUR = "#475569";

// The product name in two colours; it splits where the two words of
// "Lumenvale" meet.
QString word_mark_html() {
    return QString("<span style=\"color:%1\">Lumen</span><span style=\"color:%2\">vale</span>")
        .arg(WORD_FIRST_COLOUR, WORD_SECOND_COLOUR);
}

}  // namespace

int lockup_width(int image_width, int image_height) {
    if (image_height <= 0) return 1;
    // Halves round to even, as everywhere else sizes are rounded.
    const double w = std::nearbyint(static_cast<double>(LOCKUP_HEIGHT) * image_width / image_height);
    return w < 1 ? 1 : static_cast<int>(w);
}

HeaderBand::HeaderBand(QWidget* parent) : QFrame(parent) {
    setObjectName("header_band");
    setFixedHeight(HEADER_HEIGHT);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(HEADER_FILL));
    setPalette(p);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 0, 14, 0);
    row->setSpacing(0);
    add_brand(row);

    auto* version = new QLabel(QString("v") + APP_VERSION, this);
    version->setObjectName("app_version");
    version->setFont(app_font(11));
    set_text_colour(version, VERSION_COLOUR);
    row->addSpacing(10);
    row->addWidget(version, 0, Qt::AlignVCenter);
    row->addStretch(1);

    account_ = new QLabel(this);
    account_->setObjectName("account_name");
    account_->setFont(app_font(12));
    set_text_colour(account_, ACCOUNT_COLOUR);
    row->addWidget(account_, 0, Qt::AlignVCenter);
    row->addSpacing(4);

    settings_ = new QPushButton(QString::fromUtf8(SETTINGS_LABEL), this);
    settings_->setObjectName("settings_button");
    settings_->setFixedSize(98, 30);
    settings_->setFont(app_font(12));
    settings_->setCursor(Qt::PointingHandCursor);
    settings_->setStyleSheet(
        "QPushButton { background: #ffffff; color: #334155; border: 1px solid #cbd5e1; border-radius: 8px; }"
        "QPushButton:hover { background: #dfe4ec; }"
        "QPushButton:disabled { color: #94a3b8; }");
    row->addWidget(settings_, 0, Qt::AlignVCenter);
}

void HeaderBand::add_brand(QHBoxLayout* row) {
    QPixmap lockup(QString::fromStdString(asset_path(LOCKUP).string()));
    if (!lockup.isNull()) {
        auto* brand = new QLabel(this);
        brand->setObjectName("brand_lockup");
        const int width = lockup_width(lockup.width(), lockup.height());
        brand->setPixmap(lockup.scaled(width, LOCKUP_HEIGHT, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        brand->setFixedSize(width, LOCKUP_HEIGHT);
        row->addWidget(brand, 0, Qt::AlignVCenter);
        brand_kind_ = "lockup";
        return;
    }
    const auto icon_file = first_existing_asset({ICON_512, ICON_64});
    QPixmap icon = icon_file.empty() ? QPixmap() : QPixmap(QString::fromStdString(icon_file.string()));
    QString prefix;
    if (!icon.isNull()) {
        auto* brand_icon = new QLabel(this);
        brand_icon->setObjectName("brand_icon");
        brand_icon->setPixmap(icon.scaled(70, 70, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        brand_icon->setFixedSize(70, 70);
        row->addWidget(brand_icon, 0, Qt::AlignVCenter);
        prefix = "&nbsp;&nbsp;";  // the word mark sits two blanks from the icon
        brand_kind_ = "icon";
    } else {
        brand_kind_ = "word mark";
    }
    auto* word = new QLabel(this);
    word->setObjectName("brand_word_mark");
    word->setTextFormat(Qt::RichText);
    word->setText(prefix + word_mark_html());
    word->setFont(app_font(20, "bold"));
    row->addWidget(word, 0, Qt::AlignVCenter);
}

void HeaderBand::set_account_name(const QString& name) { account_->setText(name); }

}  // namespace lumvale

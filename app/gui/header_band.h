// The band across the top of the main view: the brand (lockup image, or
// icon and two-colour word mark, or the word mark alone) with the version,
// and on the right the account name and the "⚙  Settings" button.
//
// UI thread only.
#pragma once

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QString>

namespace lumvale {

inline constexpr int HEADER_HEIGHT = 92;
inline constexpr int LOCKUP_HEIGHT = 42;

// The lockup's width at LOCKUP_HEIGHT with its aspect kept: rounded (halves
// to even), at least 1.
int lockup_width(int image_width, int image_height);

class HeaderBand : public QFrame {
public:
    explicit HeaderBand(QWidget* parent = nullptr);

    QPushButton* settings_button() const { return settings_; }
    // Empty until the account is known.
    void set_account_name(const QString& name);
    QString account_name() const { return account_->text(); }
    // "lockup", "icon" or "word mark": the brand that could be shown.
    const char* brand_kind() const { return brand_kind_; }

private:
    void add_brand(QHBoxLayout* row);

    QLabel* account_;
    QPushButton* settings_;
    const char* brand_kind_ = "word mark";
};

}  // namespace lumvale

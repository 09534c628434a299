// The update banner above the action row: "⬆", a message, "Later" (hidden
// unless offered) and "Install and reload app". The main view builds it
// hidden; the update feature shows and hides it and gives the buttons'
// actions. It keeps its 12 px gap to the status card, so a hidden banner
// leaves no gap.
//
// UI thread only.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "app/update_flow.h"

namespace lumvale {

class UpdateBanner : public QWidget {
public:
    explicit UpdateBanner(QWidget* parent = nullptr);

    // What the buttons do; an empty hook does nothing.
    void set_hooks(std::function<void()> on_install, std::function<void()> on_later);
    // Shows the banner with `message`; "Later" only when `offer_later`.
    void show_banner(const QString& message, bool offer_later);
    void hide_banner();
    // Shows the banner as `look` says: its style's fill, border and install
    // button, the message, and which buttons show.
    void show_look(const BannerLook& look);
    BannerStyle style() const { return style_; }

    // Gives the message label the wrap width the banner's width leaves it,
    // when that changed; forget_wrap() makes the next reflow give it again.
    void reflow();
    void forget_wrap() { wrap_width_ = 0; }
    int wrap_width() const { return wrap_width_; }

    QString message() const { return message_->text(); }
    QPushButton* install_button() const { return install_; }
    QPushButton* later_button() const { return later_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void set_style(BannerStyle style);

    QFrame* box_;
    QLabel* message_;
    QPushButton* later_;
    QPushButton* install_;
    std::function<void()> on_install_;
    std::function<void()> on_later_;
    BannerStyle style_ = BannerStyle::calm;
    int wrap_width_ = 0;  // last wrap width given to the message
};

}  // namespace lumvale

// The band across the bottom of the main view: the internet and server
// lights with their labels. The lights stay grey until the first check has
// answered; a light that is up breathes green as the view's pulse repaints
// it.
//
// UI thread only.
#pragma once

#include <QFrame>
#include <QLabel>

#include "app/connection_lights.h"

namespace lumvale {

inline constexpr int FOOTER_HEIGHT = 34;

class ConnectionFooter : public QFrame {
public:
    explicit ConnectionFooter(QWidget* parent = nullptr);

    // A check's answer: the labels change at once; the lights' colours with
    // the repaint at `phase`.
    void set_states(bool internet_up, bool server_up, double phase);
    // Repaints both lights at the pulse phase.
    void paint_lights(double phase);

    LinkState internet() const { return internet_; }
    LinkState server() const { return server_; }

private:
    QLabel* internet_light_;
    QLabel* internet_label_;
    QLabel* server_light_;
    QLabel* server_label_;
    LinkState internet_ = LinkState::unknown;
    LinkState server_ = LinkState::unknown;
};

}  // namespace lumvale

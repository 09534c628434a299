// Waiting inside the screen-state drivers: the event loop runs until a
// state is reached, or a moment for layouts and coalesced renders to settle
// before a grab.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <fmt/format.h>

#include <stdexcept>

namespace lumvale {

// Runs the event loop until `done()` holds; throws naming `what` after
// `seconds`.
template <class F>
void wait_for(const char* what, F done, int seconds = 30) {
    QDeadlineTimer deadline(seconds * 1000);
    while (!done()) {
        if (deadline.hasExpired()) throw std::runtime_error(fmt::format("screens: {} not reached in {} s", what, seconds));
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// Lets layouts and coalesced renders settle before a grab.
inline void settle(int ms = 400) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace lumvale

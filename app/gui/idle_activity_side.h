// For widget tests of the main view: an activity side that does nothing,
// with an empty feed, so a test drives only what it is about.
#pragma once

#include <QWidget>
#include <nlohmann/json.hpp>
#include <string>

#include "app/gui/activity_side.h"

namespace lumvale::gui_test {

class IdleActivitySide : public ActivitySide {
public:
    explicit IdleActivitySide(QWidget* parent) : feed_(new QWidget(parent)) {}
    QWidget* feed() override { return feed_; }
    void start() override {}
    void schedule_next(bool) override {}
    void sync_now() override {}
    bool syncing() const override { return false; }
    void on_progress(const nlohmann::json&) override {}
    void on_result(const nlohmann::json&) override {}
    void render_log() override {}
    void append_log(const std::string&) override {}

private:
    QWidget* feed_;
};

}  // namespace lumvale::gui_test

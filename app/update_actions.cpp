#include "app/update_actions.h"

#include <mutex>

namespace lumvale {

namespace {

std::mutex& slot_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<UpdateActions>& slot() {
    static std::shared_ptr<UpdateActions> actions;
    return actions;
}

}  // namespace

void set_window_update_actions(std::shared_ptr<UpdateActions> actions) {
    std::lock_guard<std::mutex> lock(slot_mutex());
    slot() = std::move(actions);
}

std::shared_ptr<UpdateActions> window_update_actions() {
    std::lock_guard<std::mutex> lock(slot_mutex());
    return slot();
}

}  // namespace lumvale

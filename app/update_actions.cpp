/*
 * Holds one process-wide pair of update actions and policy, which the setter replaces and the
 * getters copy out, all under one mutex.
 */
#include "app/update_actions.h"

#include <mutex>

namespace lumvale {

namespace {

std::mutex& slot_mutex() {
    static std::mutex m;
    return m;
}

struct Slot {
    std::shared_ptr<UpdateActions> actions;
    UpdatePolicy settings;
};

Slot& slot() {
    static Slot s;
    return s;
}

}  // namespace

void set_window_update_actions(std::shared_ptr<UpdateActions> actions, UpdatePolicy settings) {
    std::lock_guard<std::mutex> lock(slot_mutex());
    slot() = Slot{std::move(actions), settings};
}

// The returned pointer shares ownership, so the actions stay alive for the caller even if they are
// replaced meanwhile.
std::shared_ptr<UpdateActions> window_update_actions() {
    std::lock_guard<std::mutex> lock(slot_mutex());
    return slot().actions;
}

UpdatePolicy window_update_policy() {
    std::lock_guard<std::mutex> lock(slot_mutex());
    return slot().settings;
}

}  // namespace lumvale

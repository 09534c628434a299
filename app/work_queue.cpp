/*
 * Each member locks the one mutex, so a post lands either wholly before a take or wholly after it.
 */
#include "app/work_queue.h"

namespace lumvale {

void WorkQueue::post(std::string kind, nlohmann::json payload) {
    std::lock_guard lock(mutex_);
    messages_.push_back({std::move(kind), std::move(payload)});
}

std::vector<WorkMessage> WorkQueue::take_all() {
    std::lock_guard lock(mutex_);
    std::vector<WorkMessage> out(std::make_move_iterator(messages_.begin()),
                                 std::make_move_iterator(messages_.end()));
    // Moving left hollow elements behind; without this the next take would return them again.
    messages_.clear();
    return out;
}

bool WorkQueue::empty() const {
    std::lock_guard lock(mutex_);
    return messages_.empty();
}

}  // namespace lumvale

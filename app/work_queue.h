// The main view's work queue: background threads (syncs, pings, storage
// refreshes, update checks) post (kind, payload) messages; the UI thread
// takes them all, in the order posted, when it drains the queue.
//
// Threading: post() and take_all() are safe from any thread at once.
#pragma once

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace lumvale {

struct WorkMessage {
    std::string kind;
    nlohmann::json payload;
};

class WorkQueue {
public:
    void post(std::string kind, nlohmann::json payload = nullptr);
    // Every message posted so far, oldest first; the queue is empty after.
    std::vector<WorkMessage> take_all();
    bool empty() const;

private:
    mutable std::mutex mutex_;
    std::deque<WorkMessage> messages_;
};

}  // namespace lumvale

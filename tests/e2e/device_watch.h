// A device's local change watch in the multi-device scenarios: the app's
// watcher and trigger on the device's root, running real `lumvale_client
// sync` passes when the trigger asks for one. Its passes run only inside
// settle(), so they interleave with the scenario's own steps without
// overlapping its passes or its checks.
//
// Threading: the watcher reports on its own thread; everything else on the
// scenario's thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "app/local_change_trigger.h"
#include "platform/change_watcher.h"
#include "tests/e2e/client_device.h"

namespace lumvale {

class DeviceWatch {
public:
    // `before_pass` runs before each pass of the watch, `after_pass` with its result.
    DeviceWatch(const ClientDevice& device, std::function<void()> before_pass,
                std::function<void(const ProcessResult&)> after_pass);
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    // Runs the passes the trigger asks for until nothing is pending; false
    // when still busy after `seconds`.
    bool settle(double seconds);
    int passes() const { return passes_; }

private:
    // Starts the watcher and waits for its walk of the tree.
    void start_watcher();

    const ClientDevice& device_;
    std::function<void()> before_pass_;
    std::function<void(const ProcessResult&)> after_pass_;
    std::unique_ptr<platform::ChangeWatcher> watcher_;
    std::mutex m_;
    std::condition_variable cv_;
    LocalChangeTrigger trigger_;
    bool ready_ = false;
    int passes_ = 0;
};

}  // namespace lumvale

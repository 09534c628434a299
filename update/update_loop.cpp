/*
 * Runs a check repeatedly on the calling thread, with a wait before each one. Waiting and stopping
 * both go through the wait callback, which lets a caller replace real time.
 */
#include "update/update_loop.h"

#include "base/clock.h"
#include "diag/log.h"
#include "update/update_check.h"

namespace lumvale {

void run_update_loop(const std::function<void()>& check, const UpdateLoopTiming& timing, const LoopWait& wait) {
    if (!wait(timing.first_delay)) return;
    while (true) {
        try {
            check();
        } catch (const std::exception& e) {
            log.warning("update check/stage failed: %s", e.what());
        } catch (...) {
            log.warning("update check/stage failed: %s", "an unknown failure");
        }
        // The interval starts when the check ends, so a slow check pushes back the next one.
        if (!wait(timing.interval)) return;
    }
}

void _update_loop() {
    run_update_loop([] { check_for_update(false); }, UpdateLoopTiming{},
                    [](double seconds) {
                        system_clock().sleep(seconds);
                        // Always true, so the loop has no way to end.
                        return true;
                    });
}

}  // namespace lumvale

#include "app/gui/state_read.h"

#include <QPointer>
#include <memory>

#include "app/gui/ui_post.h"
#include "engine/state_outcome.h"
#include "platform/detached_thread.h"

namespace lumvale {

void read_state_outcome_async(QObject* context, const Store& store, std::function<void(const SyncState&)> done) {
    auto shared_done = std::make_shared<std::function<void(const SyncState&)>>(std::move(done));
    const bool started = platform::start_detached_thread([guard = QPointer<QObject>(context), store, shared_done] {
        auto state = std::make_shared<SyncState>(load_state_outcome(store));
        // `guard` is only looked at on the UI thread, where `context` lives
        // and is destroyed.
        post_to_ui([guard, state, shared_done] {
            if (guard) (*shared_done)(*state);
        });
    });
    if (!started) (*shared_done)(load_state_outcome(store));
}

}  // namespace lumvale

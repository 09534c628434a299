// Reading a folder's last-pass outcome off the UI thread. state.json holds a
// record per synced file (tens of megabytes for a large folder); even read
// without those records it is a read and a parse of the whole file, far too
// long for a window's event loop.
#pragma once

#include <QObject>
#include <functional>

#include "engine/state.h"
#include "engine/store.h"

namespace lumvale {

// Reads `store`'s outcome (load_state_outcome: never fails, the default
// state when unreadable) on a thread of its own and hands it to `done` on
// the UI thread, unless `context` was destroyed meanwhile. When no thread can
// be started, reads it here and now instead: late is better than never.
void read_state_outcome_async(QObject* context, const Store& store, std::function<void(const SyncState&)> done);

}  // namespace lumvale

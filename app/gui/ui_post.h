// Handing a background thread's result to the UI thread.
#pragma once

#include <functional>

namespace lumvale {

// Runs `fn` on the UI thread's event loop. Safe from any thread once the
// QApplication exists: the receiving object lives as long as the process,
// and a loop that already ended simply never runs `fn`.
void post_to_ui(std::function<void()> fn);

}  // namespace lumvale

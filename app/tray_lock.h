// One tray agent per user: an exclusive advisory lock on ~/.lumvale-tray.lock,
// held for the life of the process. The system drops it when the process
// ends, however it ends, so a killed agent's lock is free for the next one.
#pragma once

#include <filesystem>

namespace lumvale {

// True when this process now holds the lock (the file then holds its id as
// decimal text without a line end); false when another process holds it or
// the file cannot be opened. Holding it again in the same process gives true.
bool acquire_single_instance_lock(const std::filesystem::path& lock_path);

}  // namespace lumvale

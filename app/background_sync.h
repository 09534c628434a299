// The one-shot headless sync role: `Lumenvale --background-sync [root]`,
// run by login items where no tray agent runs. No window, no toolkit, no
// display needed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumvale {

// One quiet sync pass of the engine for the root named after the switch, or
// else the configured `root`. 0 after the pass (also when another process
// held the folder's lock and the pass was skipped); 1 without a root
// (breadcrumb "background-sync: no root configured") or when the pass
// failed ("background-sync failed" with the failure in the log).
int run_background_sync(const std::vector<std::string>& args, const std::filesystem::path& app_conf);
int run_background_sync(const std::vector<std::string>& args);

}  // namespace lumvale

// `lumvale_client sync` and `lumvale_client status`: one pass (or a pass
// every N seconds) and a dry pass that shows what a sync would change.
#pragma once

#include <string>

#include "engine/cli.h"

namespace lumvale {

SubCommand sync_command();
SubCommand status_command();

// One pass, or with watch > 0 a pass every `watch` seconds until the
// program is interrupted; an unreachable server does not end the loop.
int cmd_sync(const std::string& root, long long watch, bool quiet, CliIo& io);

// A dry pass, then the number of pending changes and the last recorded
// problem (or "Folder is up to date.").
int cmd_status(const std::string& root, CliIo& io);

}  // namespace lumvale

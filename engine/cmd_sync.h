// `lumvale_client sync` and `lumvale_client status`: one pass (or a pass
// every N seconds) and a dry pass that shows what a sync would change.
#pragma once

#include <string>

#include "engine/cli.h"

namespace lumvale {

SubCommand sync_command();
SubCommand status_command();

// One pass, or with watch > 0 a pass every `watch` seconds until the
// program is interrupted. A watch prints nothing while nothing changes; an
// unreachable server does not end it, and is reported once when it goes
// away and once when it is back. On a terminal a pass shows its progress
// line (terminal_progress.h). The folder must be linked (linked_root.h).
int cmd_sync(const std::string& root, long long watch, bool quiet, CliIo& io);

// A dry pass, then the number of pending changes and the last recorded
// problem (or "Folder is up to date."). The folder must be linked.
int cmd_status(const std::string& root, CliIo& io);

}  // namespace lumvale

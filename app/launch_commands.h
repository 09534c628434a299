// The command lines that start this application's other roles: the login
// items register them, and the window starts the tray agent with tray_cmd().
// Every role lives in this one executable, so both name its own path.
#pragma once

#include <string>
#include <vector>

namespace lumvale {

// {<this executable>, "--background-sync", root_path}
std::vector<std::string> background_sync_cmd(const std::string& root_path);
// {<this executable>, "--tray"}
std::vector<std::string> tray_cmd();

}  // namespace lumvale

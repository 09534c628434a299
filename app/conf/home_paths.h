// The files the application keeps in the user's home folder.
//
//   ~/.lumvale-app.json            application configuration (app_conf.h)
//   ~/.lumvale-app.pid             the window process's id
//   ~/.lumvale-machine-id          the stable machine id (machine_id.h)
//   ~/.lumvale-screencap.req       the tray asks the window for a screen capture ("1")
//   ~/.lumvale-update.req          the tray passes on an operator's push update ("1")
//   ~/.lumvale-update-stage/       the unpacked new build
//   ~/.lumvale-update-staged.json  marker of a staged build
//   ~/.lumvale-update.lock         one process works on an update at a time
//   ~/.lumvale-tray.lock           single-instance lock of the tray agent
//   ~/Library/LaunchAgents/<APP_ID>.sync.plist   the macOS login item
//   ~/Library/Logs/Lumenvale/      the macOS log folder
//   ~/Lumenvale                    default sync root offered by the wizard
#pragma once

#include <filesystem>

namespace lumvale {

struct HomePaths {
    std::filesystem::path home;
    std::filesystem::path app_conf;       // APP_CONF
    std::filesystem::path app_pidfile;    // APP_PIDFILE
    std::filesystem::path machine_id_path;  // MACHINE_ID_PATH
    std::filesystem::path screencap_req;
    std::filesystem::path update_req;
    std::filesystem::path update_stage;
    std::filesystem::path update_staged;
    std::filesystem::path update_lock;
    std::filesystem::path tray_lock;
    std::filesystem::path launch_agent;
    std::filesystem::path mac_log_dir;
    std::filesystem::path default_root;
};

// The table for any home folder (tests pass a temporary one).
HomePaths home_paths_in(const std::filesystem::path& home);

// The table for this user's home folder, fixed on first use.
const HomePaths& home_paths();

}  // namespace lumvale

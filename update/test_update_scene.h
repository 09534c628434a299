// Tests only: a scratch world for one update check: a home folder with the
// application configuration, a linked sync root pointing at a server, a
// self-contained install folder of the running build, and a temporary
// folder for downloads.
#pragma once

#include <filesystem>
#include <string>

#include "app/conf/app_conf.h"
#include "engine/store.h"
#include "tests/support/test_dir.h"
#include "update/update_env.h"

namespace lumvale::testing {

struct UpdateScene {
    TestDir dir;
    std::filesystem::path home, root, install, tmp;
    UpdateEnv env;

    UpdateScene(const std::string& server, const std::string& token, const std::string& pubkey) {
        home = dir.path() / "home";
        root = dir.path() / "root";
        install = dir.path() / "opt" / "lumenvale";
        tmp = dir.path() / "tmp";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(root);
        std::filesystem::create_directories(tmp);
        Store(root.string()).save_conf({{"server", server}, {"token", token}});
        save_app_conf({{"root", root.string()}}, home / ".lumvale-app.json");
        dir.write("opt/lumenvale/Lumenvale", "#!/bin/sh\necho 3.17.0\n");
        dir.write("opt/lumenvale/.lumvale-install", "");
        env = update_env_for_home(home);
        env.platform = "linux";
        env.frozen = true;
        env.app_version = "3.17.0";
        env.executable = install / "Lumenvale";
        env.temp_dir = tmp;
        env.settings = UpdateSettings{};
        env.settings.pubkey = pubkey;
    }
};

}  // namespace lumvale::testing

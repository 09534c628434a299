// Signing out against a real reference server: the device's token is
// revoked, local data goes as chosen, and the application configuration
// forgets the folder.
#include "app/sign_out.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/conf/app_conf.h"
#include "base/errors.h"
#include "engine/api.h"
#include "engine/store.h"
#include "tests/support/devserver.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// One linked computer: a home folder with its configuration, a sync root
// with its state folder and a few files, and a start-at-login entry.
struct Computer {
    TestDir home;
    fs::path root;
    std::string token;
    std::shared_ptr<login_item::RecordingCommandRunner> runner =
        std::make_shared<login_item::RecordingCommandRunner>();
    int tray_ends = 0;

    Computer(const DevServer& server, const std::string& machine_id, fs::path root_in = {}) {
        root = root_in.empty() ? home.path() / "Lumenvale" : root_in;
        token = server.link_device(DevServer::USER_EMAIL, DevServer::USER_PASSWORD, machine_id);
        Store store(root.string());
        store.ensure_dir();
        store.save_conf({{"server", server.url()}, {"token", token}});
        std::ofstream(root / "report.txt") << "synced file";
        fs::create_directories(root / "Team");
        std::ofstream(root / "Team" / "plan.md") << "plan";
        save_app_conf({{"root", root.string()}, {"sidebar_tip_shown", true}, {"interval", 60},
                       {"backup_folders", {"Documents"}}},
                      home.path() / ".lumvale-app.json");
        fs::create_directories(home.path() / ".config" / "autostart");
        std::ofstream(home.path() / ".config" / "autostart" / "com.lumenvale.app.desktop")
            << "[Desktop Entry]\nType=Application\nExec=x --tray\n";
    }

    SignOutRequest request(SignOutChoice choice) {
        SignOutRequest r;
        r.root = root;
        r.choice = choice;
        r.home = home.path();
        r.app_conf = home.path() / ".lumvale-app.json";
        r.login.platform = login_item::Platform::linux;
        r.login.home = home.path();
        r.login.xdg_config = home.path() / ".config";
        r.login.exe = "/usr/bin/Lumenvale";
        r.login.root = root;
        r.login.app_id = "com.lumenvale.app";
        r.login.runner = runner;
        r.login.end_linux_tray = [this] { ++tray_ends; };
        return r;
    }

    json app_conf() const { return load_app_conf(home.path() / ".lumvale-app.json"); }
};

// The status the server gives this token now.
int ping_status(const DevServer& server, const std::string& token) {
    try {
        Api(json{{"server", server.url()}, {"token", token}}).ping(10);
        return 200;
    } catch (const HttpStatusError& e) {
        return e.status();
    }
}

void expect_conf_forgets_the_folder(const Computer& pc, const char* name) {
    const json conf = pc.app_conf();
    EXPECT_FALSE(conf.contains("root")) << name;
    EXPECT_FALSE(conf.contains("sidebar_tip_shown")) << name;
    EXPECT_EQ(conf.value("interval", 0), 60) << name << ": other choices stay";
    EXPECT_EQ(conf["backup_folders"], json({"Documents"})) << name;
}

}  // namespace

TEST(SignOutE2e, KeepAndRemove) {
    DevServer server;
    struct Case {
        const char* name;
        SignOutChoice choice;
        bool root_stays;
    } cases[] = {
        {"keep the files", SignOutChoice::keep, true},
        {"remove the files", SignOutChoice::remove, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        Computer pc(server, "machine-" + std::to_string(++n));
        ASSERT_EQ(ping_status(server, pc.token), 200) << c.name;
        const SignOutResult result = sign_out_locally(pc.request(c.choice));
        EXPECT_TRUE(result.unlinked) << c.name;
        EXPECT_TRUE(result.data_deleted) << c.name;
        EXPECT_FALSE(result.refused.has_value()) << c.name;
        EXPECT_TRUE(result.conf_saved) << c.name;
        EXPECT_EQ(result.message, "Signed out. This computer no longer has access; files remain on the server.");
        EXPECT_EQ(ping_status(server, pc.token), 401) << c.name << ": the token is revoked";
        EXPECT_FALSE(fs::exists(pc.root / ".lumvale")) << c.name;
        EXPECT_EQ(fs::exists(pc.root / "report.txt"), c.root_stays) << c.name;
        EXPECT_EQ(fs::exists(pc.root / "Team" / "plan.md"), c.root_stays) << c.name;
        EXPECT_EQ(fs::exists(pc.root), c.root_stays) << c.name;
        expect_conf_forgets_the_folder(pc, c.name);
        EXPECT_FALSE(fs::exists(pc.home.path() / ".config" / "autostart" / "com.lumenvale.app.desktop")) << c.name;
        EXPECT_EQ(pc.tray_ends, 1) << c.name;
    }
}

TEST(SignOutE2e, RemoveRefusedForTheHomeFolder) {
    DevServer server;
    TestDir outer;
    // The sync root is the home folder itself (a link to it, even).
    Computer pc(server, "machine-home");
    pc.root = pc.home.path();
    Store store(pc.root.string());
    store.ensure_dir();
    store.save_conf({{"server", server.url()}, {"token", pc.token}});
    std::ofstream(pc.root / "taxes.pdf") << "precious";
    fs::create_directory_symlink(pc.home.path(), outer.path() / "home-link");
    SignOutRequest request = pc.request(SignOutChoice::remove);
    request.root = outer.path() / "home-link";
    const SignOutResult result = sign_out_locally(request);
    ASSERT_TRUE(result.refused.has_value());
    EXPECT_NE(result.refused->find("is your home folder"), std::string::npos) << *result.refused;
    EXPECT_FALSE(result.data_deleted);
    EXPECT_TRUE(fs::exists(pc.root / "taxes.pdf"));
    EXPECT_TRUE(fs::exists(pc.root / ".lumvale" / "config.json")) << "nothing at all is deleted";
    EXPECT_TRUE(fs::exists(pc.root / "Lumenvale" / "report.txt"));
    EXPECT_TRUE(result.unlinked);
    EXPECT_EQ(ping_status(server, pc.token), 401);
    expect_conf_forgets_the_folder(pc, "refused");
}

TEST(SignOutE2e, OfflineSignOutCompletesLocally) {
    DevServer server;
    Computer pc(server, "machine-offline");
    server.stop();
    const SignOutResult result = sign_out_locally(pc.request(SignOutChoice::keep));
    EXPECT_FALSE(result.unlinked);
    EXPECT_TRUE(result.data_deleted);
    EXPECT_TRUE(result.conf_saved);
    EXPECT_FALSE(fs::exists(pc.root / ".lumvale"));
    EXPECT_TRUE(fs::exists(pc.root / "report.txt"));
    expect_conf_forgets_the_folder(pc, "offline");
    EXPECT_EQ(result.message, "Signed out. This computer no longer has access; files remain on the server.");
    // The server comes back: the token it never heard about is still valid
    // there, but this computer no longer holds it.
    server.restart();
    EXPECT_EQ(ping_status(server, pc.token), 200);
}

TEST(SignOutE2e, UnlinkWithoutAConfiguration) {
    TestDir dir;
    EXPECT_FALSE(unlink_device(dir.path(), 1));
    EXPECT_FALSE(unlink_device("", 1));
}

// The window's sync step backs up the known folders before its pass, so the
// same pass uploads the copies; against the reference server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "app/known_folders.h"
#include "app/window_sync_pass.h"
#include "app/work_queue.h"
#include "engine/sync_pass.h"
#include "tests/support/devserver.h"
#include "tests/support/test_dir.h"
#include "tests/support/scoped_env.h"

namespace fs = std::filesystem;
using namespace lumvale;
using nlohmann::json;

namespace {

json run_window_sync(const Store& store, const json& conf) {
    WorkQueue q;
    _sync_bg(store, conf, [&q](const std::string& kind, json payload) { q.post(kind, std::move(payload)); });
    const auto messages = q.take_all();
    // Whether the pass succeeded and its failure text; the stored outcome
    // that follows is the window's business.
    if (messages.empty() || !messages.back().payload.is_array() || messages.back().payload.size() < 2) return json();
    return json::array({messages.back().payload[0], messages.back().payload[1]});
}

}  // namespace

TEST(KnownFoldersE2E, WindowPassBacksUpThenUploads) {
    TestDir home;
    ScopedEnv h("HOME", home.path().c_str());
    ScopedEnv x("XDG_CONFIG_HOME", nullptr);
    // A German desktop: Documents lives under another name.
    home.write(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    home.write("Dokumente/Lebenslauf.odt", "cv");
    home.write("Dokumente/Steuer/2026.pdf", "tax");
    home.write("Dokumente/.~lock.Lebenslauf.odt#", "lock");
    home.write("Desktop/not-enabled.txt", "x");

    DevServer server;
    TestDir root_dir;
    Store store(root_dir.path().string());
    store.save_conf({{"server", server.url()}, {"token", server.user_token()}});

    const json conf = {{"backup_folders", {"Documents"}}, {"machine_name", "Desk/1"}};
    EXPECT_EQ(run_window_sync(store, conf), json::array({true, nullptr}));

    const fs::path copy = root_dir.path() / "Backups" / "Desk_1" / "Documents";
    EXPECT_EQ(root_dir.read("Backups/Desk_1/Documents/Lebenslauf.odt"), "cv");
    EXPECT_EQ(root_dir.read("Backups/Desk_1/Documents/Steuer/2026.pdf"), "tax");
    EXPECT_FALSE(fs::exists(copy / ".~lock.Lebenslauf.odt#"));
    EXPECT_FALSE(fs::exists(root_dir.path() / "Backups" / "Desk_1" / "Desktop"));
    EXPECT_TRUE(fs::exists(known_folders::last_run_marker(root_dir.path())));

    // The same pass uploaded the copies: another computer receives them.
    TestDir other_dir;
    Store other(other_dir.path().string());
    other.save_conf(
        {{"server", server.url()},
         {"token", server.link_device(DevServer::USER_EMAIL, DevServer::USER_PASSWORD, "other-machine")}});
    do_sync(other, SyncOptions{.quiet = true});
    EXPECT_EQ(other_dir.read("Backups/Desk_1/Documents/Lebenslauf.odt"), "cv");
    EXPECT_EQ(other_dir.read("Backups/Desk_1/Documents/Steuer/2026.pdf"), "tax");

    // Within the interval the next pass syncs without backing up.
    home.write("Dokumente/neu.txt", "new");
    EXPECT_EQ(run_window_sync(store, conf), json::array({true, nullptr}));
    EXPECT_FALSE(fs::exists(copy / "neu.txt"));

    // With every folder switched off nothing is copied even when due.
    fs::remove(known_folders::last_run_marker(root_dir.path()));
    EXPECT_EQ(run_window_sync(store, {{"backup_folders", json::array()}, {"machine_name", "Desk/1"}}),
              json::array({true, nullptr}));
    EXPECT_FALSE(fs::exists(copy / "neu.txt"));

    // Switched on again (which removes the marker): the next pass copies.
    EXPECT_EQ(run_window_sync(store, conf), json::array({true, nullptr}));
    EXPECT_EQ(root_dir.read("Backups/Desk_1/Documents/neu.txt"), "new");
}

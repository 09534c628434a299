/*
 * Sends status reports to a development server and reads them back through its admin device list,
 * so the check is on what the server stored.
 */
#include "update/update_status.h"

#include <gtest/gtest.h>

#include "app/conf/app_conf.h"
#include "tests/support/devserver.h"
#include "update/test_log_capture.h"
#include "update/test_update_scene.h"

namespace lumvale {
namespace {

// A status that is not a string reads as empty, while "(no device)" keeps a missing device apart
// from a device without a status.
std::string device_status(const DevServer& server) {
    for (auto& d : nlohmann::json::parse(server.admin({"list-devices"}))) {
        if (d["machine_id"] == DevServer::USER_MACHINE) {
            return d["update_status"].is_string() ? d["update_status"].get<std::string>() : "";
        }
    }
    return "(no device)";
}

// The rows share one server and depend on their order: the third leaves "done" stored, and the
// last two expect it unchanged, which shows that their own status never arrived. Only the refused
// token warns; a missing sync root stays silent.
TEST(UpdateStatus, ReportsThePushesProgress) {
    DevServer server;
    struct Case {
        const char* name;
        std::function<void(testing::UpdateScene&)> setup;
        const char* status;
        const char* server_has;  // the device's update_status afterwards
        bool warns;
    } cases[] = {
        {"downloading", [](auto&) {}, "downloading", "downloading", false},
        {"installing", [](auto&) {}, "installing", "installing", false},
        {"done", [](auto&) {}, "done", "done", false},
        {"no sync root: nothing sent", [](auto& s) { save_app_conf(nlohmann::json::object(), s.env.app_conf); },
         "downloading", "done", false},
        {"an unknown token: warned, not thrown",
         [&server](auto& s) { Store(s.root.string()).save_conf({{"server", server.url()}, {"token", "not-a-device"}}); },
         "installing", "done", true},
    };
    for (const auto& c : cases) {
        testing::UpdateScene scene(server.url(), server.user_token(), "");
        c.setup(scene);
        testing::LogCapture logs;
        _report_update_status(c.status, scene.env.app_conf);
        EXPECT_EQ(device_status(server), c.server_has) << c.name;
        EXPECT_EQ(logs.text().find("WARNING update: status report failed: ") != std::string::npos, c.warns)
            << c.name << "\n" << logs.text();
    }
}

}  // namespace
}  // namespace lumvale

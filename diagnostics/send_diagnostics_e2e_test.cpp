#include "diagnostics/send_diagnostics.h"

#include <gtest/gtest.h>

#include "app/conf/app_conf.h"
#include "base/json_file.h"
#include "diag/envelope_handler.h"
#include "diag/log_decode.h"
#include "diagnostics/log_tail.h"
#include "diagnostics/system_info.h"
#include "diag/testing_rsa_keys.h"
#include "tests/support/devserver.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using nlohmann::json;
namespace fs = std::filesystem;
namespace tk = lumvale::testing_keys;

namespace {

struct Captured : LogHandler {
    std::mutex mutex;
    std::vector<std::string> messages;
    void emit(const LogRecord& r) override {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(std::string(level_name(r.level)) + " " + r.message);
    }
};

// A linked computer: home folder with the application configuration, a
// sync root whose config.json names the server and the user's device token,
// and the log folder.
struct Device {
    TestDir home;
    fs::path root = home.path() / "Lumenvale";
    fs::path logs = home.path() / "logs";
    std::shared_ptr<Captured> captured = std::make_shared<Captured>();

    explicit Device(const DevServer& server, const std::string& token) {
        fs::create_directories(logs);
        write_json_file(root / ".lumvale" / "config.json", json{{"server", server.url()}, {"token", token}}, 2);
        save_app_conf({{"root", root.string()}, {"interval", 300}}, home.path() / ".lumvale-app.json");
        lumvale::log.add_handler(captured);
    }
    ~Device() { lumvale::log.remove_handler(captured); }

    DiagContext context(const std::string& role = "tray") const {
        return DiagContext{.app_conf = home.path() / ".lumvale-app.json",
                           .home = home.path(),
                           .diag_dir = logs,
                           .role = role,
                           .timeouts = {.upload_diag = {5, 5}}};
    }
    std::vector<std::string> messages() {
        std::lock_guard<std::mutex> lock(captured->mutex);
        return captured->messages;
    }
};

// The reports the server keeps for the normal user's device, newest first.
json device_reports(const DevServer& server) {
    json devices = json::parse(server.admin({"list-devices"}));
    for (const auto& d : devices) {
        if (d["machine_id"] == DevServer::USER_MACHINE) {
            return json::parse(server.admin({"show-reports", "--device", std::to_string(d["id"].get<long long>()),
                                             "--full"}));
        }
    }
    throw std::runtime_error("the user's device is not listed");
}

}  // namespace

TEST(SendDiagnostics, AReportReadBackFromTheServerWithItsLogTails) {
    DevServer server;
    Device device(server, server.user_token());
    // The window's log sealed to the server's key, the sync role's in the fallback form.
    tk::Pkey key = tk::generate_rsa(2048);
    tk::write_app_conf(device.home.path() / "key-conf.json", key.get());
    {
        EnvelopeHandler app_log({.path = device.logs / "lumvale-app.log", .app_conf = device.home.path() / "key-conf.json"});
        app_log.emit(LogRecord{LogLevel::Info, "sync: start  (root=/home/a/Lumenvale)", "", 0});
        EnvelopeHandler sync_log({.path = device.logs / "lumvale-sync.log", .app_conf = device.home.path() / "none.json"});
        sync_log.emit(LogRecord{LogLevel::Warning, "background-sync: hello", "", 0});
    }

    ASSERT_TRUE(send_diagnostics("manual", "", device.context()));

    json reports = device_reports(server);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["reason"], "manual");
    EXPECT_EQ(reports[0]["role"], "tray");
    EXPECT_EQ(reports[0]["screenshot"], false);
    json body = reports[0]["body"];
    EXPECT_EQ(body["app_version"], "3.17.0");
    EXPECT_EQ(body["platform"], platform_text());
    EXPECT_EQ(body["role"], "tray");
    EXPECT_EQ(body["reason"], "manual");
    EXPECT_FALSE(body.contains("screenshot"));
    std::string info = body["system_info"];
    EXPECT_EQ(info.rfind("===== SYSTEM INFO =====\nhost      : ", 0), 0u) << info;
    EXPECT_NE(info.find("\ndisk (sync folder): "), std::string::npos) << info;
    ASSERT_EQ(body["logs"].size(), 2u);
    EXPECT_EQ(body["logs"][0]["role"], "app");
    EXPECT_EQ(body["logs"][1]["role"], "sync");
    // The tails arrive as ciphertext the operator opens with the server's key.
    std::string app_cipher = body["logs"][0]["cipher"];
    EXPECT_EQ(app_cipher.rfind("LVDIAGv2 ", 0), 0u);
    EXPECT_EQ(app_cipher.find("sync: start"), std::string::npos);
    std::string app_text = decode_log_text(app_cipher, {.private_key_pem = tk::private_pem(key.get())});
    EXPECT_EQ(app_text.substr(19), " INFO  sync: start  (root=/home/a/Lumenvale)\n");
    std::string sync_text = decode_log_text(body["logs"][1]["cipher"].get<std::string>(), {});
    EXPECT_EQ(sync_text.substr(19), " WARNING background-sync: hello\n");
    EXPECT_EQ(device.messages(), std::vector<std::string>{"INFO diagnostics uploaded (reason=manual)"});
}

TEST(SendDiagnostics, OverHttpsAReportNeedsTheCompanyAuthorityTrusted) {
    TestDir certs_dir;
    const TestCertificates certs = make_test_certificates(certs_dir.path());
    DevServer server({.tls = certs});
    Device device(server, server.user_token());
    {
        ScopedEnv untrusted("LUMVALE_CA_BUNDLE", nullptr);
        EXPECT_FALSE(send_diagnostics("manual", "", device.context()));
    }
    ScopedEnv trusted("LUMVALE_CA_BUNDLE", certs.ca_cert.c_str());
    ASSERT_TRUE(send_diagnostics("manual", "", device.context()));
    json reports = device_reports(server);
    ASSERT_EQ(reports.size(), 1u) << "only the trusted attempt arrived";
    EXPECT_EQ(reports[0]["reason"], "manual");
}

TEST(SendDiagnostics, ScreenshotsAndHeartbeatTails) {
    DevServer server;
    Device device(server, server.user_token());
    std::string big;
    for (int i = 0; i < 2000; ++i) big += "$1$" + std::string(96, 'a' + i % 26) + "\n";  // 200,000 bytes
    device.home.write("logs/lumvale-app.log", big);

    ASSERT_TRUE(send_diagnostics("screen", "iVBORw0KGgo=", device.context("app")));
    ASSERT_TRUE(send_diagnostics("live", "", device.context("app")));
    ASSERT_TRUE(send_diagnostics(diag_check_reason("connectivity-x"), "", device.context("app")));

    json reports = device_reports(server);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[2]["reason"], "screen");
    EXPECT_EQ(reports[2]["screenshot"], true);
    EXPECT_EQ(reports[2]["body"]["screenshot"], "iVBORw0KGgo=");
    EXPECT_EQ(reports[2]["body"]["logs"][0]["cipher"], _read_log_cipher(device.logs / "lumvale-app.log", 200000));
    EXPECT_EQ(reports[1]["reason"], "live");
    std::string live = reports[1]["body"]["logs"][0]["cipher"];
    EXPECT_EQ(live, _read_log_cipher(device.logs / "lumvale-app.log", 60000));
    EXPECT_LT(live.size(), 60000u);
    EXPECT_EQ(reports[0]["reason"], "req:connectivit");
    // The heartbeat leaves no entry; the others do.
    EXPECT_EQ(device.messages(), (std::vector<std::string>{"INFO diagnostics uploaded (reason=screen)",
                                                           "INFO diagnostics uploaded (reason=req:connectivit)"}));
}

TEST(SendDiagnostics, NothingSentOrLoggedWithoutASyncRoot) {
    DevServer server;
    Device device(server, server.user_token());
    for (const json& conf : {json::object(), json{{"root", ""}}, json{{"interval", 60}}}) {
        save_app_conf(conf, device.home.path() / ".lumvale-app.json");
        EXPECT_FALSE(send_diagnostics("manual", "", device.context())) << conf.dump();
    }
    fs::remove(device.home.path() / ".lumvale-app.json");
    EXPECT_FALSE(send_diagnostics("manual", "", device.context()));
    EXPECT_TRUE(device.messages().empty());
    EXPECT_TRUE(device_reports(server).empty());
}

TEST(SendDiagnostics, FailuresGiveFalseAndAreLoggedExceptForTheHeartbeat) {
    DevServer server;
    {
        Device refused(server, "not-a-device-token");
        EXPECT_FALSE(send_diagnostics("live", "", refused.context()));
        EXPECT_TRUE(refused.messages().empty());
        EXPECT_FALSE(send_diagnostics("manual", "", refused.context()));
        EXPECT_EQ(refused.messages(), std::vector<std::string>{"ERROR send_diagnostics failed"});
    }
    Device device(server, server.user_token());
    server.kill();
    EXPECT_FALSE(send_diagnostics("live", "", device.context()));
    EXPECT_TRUE(device.messages().empty());
    EXPECT_FALSE(send_diagnostics("startup", "", device.context()));
    EXPECT_EQ(device.messages(), std::vector<std::string>{"ERROR send_diagnostics failed"});
    fs::remove(device.root / ".lumvale" / "config.json");
    EXPECT_FALSE(send_diagnostics("manual", "", device.context()));
}

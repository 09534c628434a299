// The named checks on a folder synced with a real server, their results
// read back from the reports the server keeps: the operator's view.
#include "diagnostics/run_diag_check.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/conf/app_conf.h"
#include "diag/envelope_handler.h"
#include "diag/log.h"
#include "diag/log_decode.h"
#include "diagnostics/send_diagnostics.h"
#include "engine/store.h"
#include "engine/sync_pass.h"
#include "tests/support/devserver.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A linked computer whose tray log is written where its reports read it.
struct Device {
    const DevServer& server;
    TestDir home;
    fs::path root = home.path() / "Lumenvale";
    fs::path logs = home.path() / "logs";
    fs::path conf = home.path() / ".lumvale-app.json";
    std::shared_ptr<EnvelopeHandler> tray_log;
    std::string device_id;

    explicit Device(const DevServer& s) : server(s) {
        fs::create_directories(logs);
        Store(root.string()).save_conf({{"server", server.url()}, {"token", server.user_token()}});
        // A token kept in the application configuration must not reach the report either.
        save_app_conf({{"root", root.string()},
                       {"interval", 300},
                       {"sync_workers", 2},
                       {"server", server.url()},
                       {"token", server.user_token()}},
                      conf);
        tray_log = std::make_shared<EnvelopeHandler>(
            EnvelopeHandler::Options{.path = logs / "lumvale-tray.log", .app_conf = home.path() / "no-key.json"});
        lumvale::log.add_handler(tray_log);
        for (const auto& d : json::parse(server.admin({"list-devices"}))) {
            if (d["machine_id"] == DevServer::USER_MACHINE) device_id = std::to_string(d["id"].get<long long>());
        }
    }
    ~Device() { lumvale::log.remove_handler(tray_log); }

    void file(const std::string& rel, std::size_t bytes) {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary) << std::string(bytes, 'x');
    }
    void sync() {
        try {
            do_sync(Store(root.string()), SyncOptions{.quiet = true});
        } catch (const std::exception&) {
            // The pass records its failure in the state and the journal.
        }
    }
    // Runs the check as the tray does and gives the report the server kept.
    json check(const std::string& name) {
        DiagContext ctx{.app_conf = conf, .home = home.path(), .diag_dir = logs, .role = "tray",
                        .timeouts = {.upload_diag = {5, 5}}};
        DiagCheckRun run{.env = {.app_conf = conf},
                         .send = [ctx](const std::string& reason) { return send_diagnostics(reason, "", ctx); }};
        EXPECT_TRUE(run_diag_check(name, run)) << name;
        json reports = json::parse(server.admin({"show-reports", "--device", device_id, "--full", "--limit", "1"}));
        EXPECT_EQ(reports.size(), 1u) << name;
        return reports.empty() ? json::object() : reports[0];
    }
    // The check's result block as the operator reads it in the decoded log.
    std::string result_in(const json& report, const std::string& name) {
        for (const auto& l : report["body"]["logs"]) {
            if (l["role"] != "tray") continue;
            const std::string text = decode_log_text(l["cipher"].get<std::string>(), {});
            const std::string head = "REQDIAG[" + name + "] result:\n";
            const auto at = text.rfind(head);
            if (at == std::string::npos) return "";
            // The block ends where the next entry (a time stamp) begins.
            std::string block = text.substr(at + head.size());
            const auto next = block.find("\n20");
            if (next != std::string::npos) block.resize(next);
            while (!block.empty() && block.back() == '\n') block.pop_back();
            return block;
        }
        return "";
    }
};

}  // namespace

TEST(DiagChecksWithServer, ResultsReachTheOperator) {
    DevServer server;
    Device device(server);
    device.file("Docs/small.txt", 100);
    device.file("Docs/report.pdf", 2 * 1048576 + 1);
    device.file("Media/video.bin", 3 * 1048576);
    // Room for the small file only: the two big uploads are refused (413).
    server.admin({"set-quota", "--email", DevServer::USER_EMAIL, "--quota-gb", "0.001"});
    device.sync();

    const struct {
        const char* name;
        std::vector<std::string> lines;  // must all appear in the result, in this order
    } cases[] = {
        {"pending",
         {"files that look unsynced (new or size-changed vs the sync record): 2 of 3 local files",
          "        3.0 MB  'Media/video.bin'", "        2.0 MB  'Docs/report.pdf'"}},
        {"errors", {"recent activity (last ", "[error] "}},
        {"largest",
         {"largest 3 files (of 3 total) in the sync folder:", "        3.0 MB  'Media/video.bin'",
          "        2.0 MB  'Docs/report.pdf'", "        0.0 MB  'Docs/small.txt'"}},
        {"disk", {"disk for '" + device.root.string() + "': free="}},
        {"config", {"config (secrets omitted):", "\"sync_workers\": 2", "\"server\": \"" + server.url() + "\""}},
        {"state", {"state: tracked_files=1 "}},
        {"scan", {"local scan sample (first 25 files): path | sha256[:12] | size | mtime", "'Docs/small.txt' | "}},
    };
    for (const auto& c : cases) {
        const json report = device.check(c.name);
        EXPECT_EQ(report.value("reason", ""), std::string("req:") + c.name) << c.name;
        const std::string result = device.result_in(report, c.name);
        std::size_t from = 0;
        for (const auto& line : c.lines) {
            const auto at = result.find(line, from);
            EXPECT_NE(at, std::string::npos) << c.name << ": no \"" << line << "\" in\n" << result;
            if (at != std::string::npos) from = at + line.size();
        }
        // Neither the token nor anything else secret travels, whatever the check.
        EXPECT_EQ(report.dump().find(server.user_token()), std::string::npos) << c.name;
        EXPECT_EQ(result.find(server.user_token()), std::string::npos) << c.name;
    }
}

TEST(DiagChecksWithServer, PendingAfterAnUploadThatNeverReachedTheServer) {
    DevServer server;
    Device device(server);
    device.file("a.txt", 10);
    device.sync();
    device.file("b.txt", 20);
    device.file("a.txt", 11);  // grown since its upload
    // The server goes away: the next pass fails before it uploads anything.
    const std::string url = server.url();
    Store(device.root.string()).save_conf({{"server", "http://127.0.0.1:9"}, {"token", server.user_token()}});
    device.sync();
    Store(device.root.string()).save_conf({{"server", url}, {"token", server.user_token()}});

    const json report = device.check("pending");
    EXPECT_EQ(device.result_in(report, "pending"),
              "files that look unsynced (new or size-changed vs the sync record): 2 of 2 local files\n"
              "        0.0 MB  'b.txt'\n        0.0 MB  'a.txt'");
}

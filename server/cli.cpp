#include "server/cli.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <functional>
#include <iostream>
#include <system_error>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "diag/log.h"
#include "server/api_error.h"
#include "server/request_path.h"
#include "server/services.h"
#include "server/sqlite_db.h"
#include "server/sync_server.h"

namespace lumvale::server {

namespace {

constexpr double GIB = 1073741824.0;

std::int64_t gib_to_bytes(double gb) {
    if (!std::isfinite(gb) || gb < 0) throw ApiError(400, "a quota is a number of GB, 0 for none");
    return static_cast<std::int64_t>(std::llround(gb * GIB));
}

void print_json(const nlohmann::json& value) {
    std::cout << value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

int serve(const std::string& data, const ServeOptions& options, bool durable) {
    // Stop signals are taken by one thread with sigwait; every other thread
    // (the request threads start below) inherits the blocked mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Services services(data, system_clock(), ServiceOptions{.durable = durable});
    SyncServer server(services, options);
    int port = server.bind();
    if (port <= 0) {
        std::cerr << "lumvale-devserver: cannot listen on " << options.host << ":" << options.port << "\n";
        return 1;
    }
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    auto wait_for_stop = [&] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        server.stop();
        // Requests in progress get a moment to finish; idle keep-alive
        // connections would hold the exit for their whole time-out. Leaving
        // without them is safe: whatever was acknowledged is committed.
        std::unique_lock<std::mutex> lock(mutex);
        if (!ended.wait_for(lock, std::chrono::seconds(2), [&] { return finished; })) {
            log.info("serve: stopped with idle connections still open");
            std::fflush(nullptr);
            std::_Exit(0);
        }
    };
    std::thread waiter;
    try {
        waiter = std::thread(wait_for_stop);
    } catch (const std::system_error& e) {
        // Without it no stop signal would be taken; refuse to serve rather than end abruptly.
        std::cerr << "lumvale-devserver: cannot start the stop-signal thread: " << e.what() << "\n";
        return 1;
    }
    std::printf("listening on %s:%d\n", options.host.c_str(), port);
    std::fflush(stdout);
    log.info("serve: data in %s, listening on %s:%d", services.dir.root.string(), options.host, port);
    bool ok = server.run();
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    }
    ended.notify_all();
    // Wake the waiter when the server ended for another reason.
    kill(getpid(), SIGTERM);
    waiter.join();
    return ok ? 0 : 1;
}

}  // namespace

int run_cli(int argc, char** argv) {
    CLI::App app{"lumvale-devserver: the reference sync server and its admin commands"};
    app.require_subcommand(1);

    std::string data;
    auto with_data = [&](CLI::App* sub) {
        sub->add_option("--data", data, "the server's data folder")->required();
        return sub;
    };
    // Each sub-command's work, run after parsing with the data folder opened.
    std::vector<std::pair<CLI::App*, std::function<void(Services&)>>> commands;

    ServeOptions serve_options;
    bool durable = false;
    auto* serve_cmd = with_data(app.add_subcommand("serve", "serve the sync protocol over HTTP"));
    serve_cmd->add_option("--host", serve_options.host, "address to listen on")->capture_default_str();
    serve_cmd->add_option("--port", serve_options.port, "port; 0 picks a free one")->capture_default_str();
    serve_cmd->add_option("--threads", serve_options.threads, "request threads at start (at least 32; more start as needed)")
        ->capture_default_str();
    serve_cmd->add_flag("--durable", durable, "fsync every stored file and commit (power-loss safe)");

    NewUser new_user;
    double quota_gb = 0;
    auto* create_user = with_data(app.add_subcommand("create-user", "create an account"));
    create_user->add_option("--email", new_user.email)->required();
    create_user->add_option("--password", new_user.password)->required();
    create_user->add_option("--name", new_user.name, "display name (default: the e-mail's local part)");
    create_user->add_flag("--admin", new_user.is_admin, "full access everywhere");
    create_user->add_option("--quota-gb", quota_gb, "storage quota in GiB, 0 for none")->capture_default_str();
    create_user->add_option("--otp", new_user.otp, "require a one-time code to link; this is the first");
    std::vector<std::string> initial_grants;
    create_user->add_option("--grant", initial_grants, "PATH=LEVEL, as the grant command (repeatable)");
    std::string link_machine, link_name;
    create_user->add_option("--link-machine", link_machine, "also link a device with this machine id; "
                                                            "the answer then holds its token");
    create_user->add_option("--link-name", link_name, "that device's name");
    commands.emplace_back(create_user, [&](Services& s) {
        new_user.quota_bytes = gib_to_bytes(quota_gb);
        // Checked before anything is created, so a typo creates nothing.
        std::vector<std::pair<std::string, std::string>> grants;
        for (const auto& g : initial_grants) {
            std::size_t eq = g.rfind('=');
            if (eq == std::string::npos) throw ApiError(400, "a grant is PATH=LEVEL: " + g);
            grants.emplace_back(normalize_grant_key(g.substr(0, eq)), g.substr(eq + 1));
            if (!is_grant_level(grants.back().second)) throw ApiError(400, "a grant level is rw, ro or none");
        }
        UserInfo u = s.accounts.create_user(new_user);
        for (const auto& [path, level] : grants) s.accounts.set_grant(u.email, path, level);
        nlohmann::json out = {{"id", u.id},       {"email", u.email},           {"name", u.name},
                              {"is_admin", u.is_admin}, {"quota_bytes", u.quota_bytes}};
        if (!link_machine.empty()) {
            LinkResult linked = s.accounts.link_trusted(u.email, link_name, link_machine);
            out["device_id"] = linked.device_id;
            out["token"] = linked.token;
        }
        print_json(out);
    });

    std::string email;
    auto* set_quota = with_data(app.add_subcommand("set-quota", "change an account's storage quota"));
    set_quota->add_option("--email", email)->required();
    set_quota->add_option("--quota-gb", quota_gb, "GiB, 0 for none")->required();
    commands.emplace_back(set_quota, [&](Services& s) {
        s.accounts.set_quota(email, gib_to_bytes(quota_gb));
        print_json({{"ok", true}});
    });

    std::string code;
    auto* issue_code = with_data(app.add_subcommand("issue-code", "require and set the next one-time code"));
    issue_code->add_option("--email", email)->required();
    issue_code->add_option("--code", code)->required();
    commands.emplace_back(issue_code, [&](Services& s) {
        s.accounts.issue_code(email, code);
        print_json({{"ok", true}});
    });

    std::string path, level;
    auto* grant = with_data(app.add_subcommand("grant", "set an account's access to \"*\" or a folder"));
    grant->add_option("--email", email)->required();
    grant->add_option("--path", path, "\"*\" or a relative folder path")->required();
    grant->add_option("--level", level)->required()->check(CLI::IsMember({"rw", "ro", "none"}));
    commands.emplace_back(grant, [&](Services& s) {
        s.accounts.set_grant(email, path, level);
        print_json({{"ok", true}});
    });

    auto* revoke = with_data(app.add_subcommand("revoke", "remove an account's grant"));
    revoke->add_option("--email", email)->required();
    revoke->add_option("--path", path)->required();
    commands.emplace_back(revoke, [&](Services& s) {
        s.accounts.revoke_grant(email, path);
        print_json({{"ok", true}});
    });

    ServerUrls urls;
    auto* set_urls = with_data(app.add_subcommand("set-urls", "set the canonical and alternate addresses"));
    set_urls->add_option("--canonical", urls.canonical, "\"\" for none");
    set_urls->add_option("--alt", urls.alts, "an alternate address (repeatable)");
    commands.emplace_back(set_urls, [&](Services& s) {
        s.settings.set_server_urls(urls);
        ServerUrls now = s.settings.server_urls();
        print_json({{"canonical", now.canonical}, {"alts", now.alts}});
    });

    auto* pin = with_data(app.add_subcommand("pin", "pin a folder or file online-only on every device"));
    pin->add_option("--path", path)->required();
    commands.emplace_back(pin, [&](Services& s) {
        s.tree.pin(checked_relpath(path));
        print_json(s.tree.pins());
    });
    auto* unpin = with_data(app.add_subcommand("unpin", "remove an online-only pin"));
    unpin->add_option("--path", path)->required();
    commands.emplace_back(unpin, [&](Services& s) {
        s.tree.unpin(checked_relpath(path));
        print_json(s.tree.pins());
    });

    std::int64_t device = 0;
    std::string request;
    auto* request_diag = with_data(app.add_subcommand(
        "request-diag", "ask a device for \"screen\", \"update\" or comma-separated check names"));
    request_diag->add_option("--device", device, "device id (see list-devices)")->required();
    request_diag->add_option("--request", request)->required();
    commands.emplace_back(request_diag, [&](Services& s) {
        s.accounts.request_diag(device, request);
        print_json({{"ok", true}});
    });

    auto* pause = with_data(app.add_subcommand("pause", "switch a device off (ransomware protection)"));
    pause->add_option("--device", device)->required();
    commands.emplace_back(pause, [&](Services& s) {
        s.accounts.set_paused(device, true);
        print_json({{"ok", true}});
    });
    auto* resume = with_data(app.add_subcommand("resume", "switch a paused device back on"));
    resume->add_option("--device", device)->required();
    commands.emplace_back(resume, [&](Services& s) {
        s.accounts.set_paused(device, false);
        print_json({{"ok", true}});
    });

    auto* release_key = with_data(app.add_subcommand(
        "release-key", "print the release-signing public key (base64), generating the key when missing"));
    commands.emplace_back(release_key, [&](Services& s) { std::cout << s.release_key().public_key_b64() << "\n"; });

    std::string platform, version, file;
    bool unsigned_release = false;
    auto* publish = with_data(app.add_subcommand("publish-release", "publish a signed desktop build"));
    publish->add_option("--platform", platform)->required()->check(CLI::IsMember({"mac", "windows", "linux"}));
    publish->add_option("--version", version)->required();
    publish->add_option("--file", file)->required()->check(CLI::ExistingFile);
    publish->add_flag("--unsigned", unsigned_release, "publish without a signature (clients must refuse it)");
    commands.emplace_back(publish, [&](Services& s) {
        print_json(s.releases.publish(platform, version, file, unsigned_release ? nullptr : &s.release_key()));
    });

    auto* list_users = with_data(app.add_subcommand("list-users", "accounts with grants and storage"));
    commands.emplace_back(list_users, [&](Services& s) { print_json(s.accounts.list_users()); });
    auto* list_devices = with_data(app.add_subcommand("list-devices", "devices with their latest report"));
    commands.emplace_back(list_devices, [&](Services& s) { print_json(s.accounts.list_devices()); });

    int limit = 20;
    bool full = false;
    auto* show_reports = with_data(app.add_subcommand("show-reports", "a device's diagnostic reports"));
    show_reports->add_option("--device", device)->required();
    show_reports->add_option("--limit", limit)->capture_default_str();
    show_reports->add_flag("--full", full, "include each report's body");
    commands.emplace_back(show_reports, [&](Services& s) { print_json(s.intake.reports(device, limit, full)); });
    auto* show_logs = with_data(app.add_subcommand("show-logs", "a device's events, newest first"));
    show_logs->add_option("--device", device)->required();
    show_logs->add_option("--limit", limit)->capture_default_str();
    commands.emplace_back(show_logs, [&](Services& s) { print_json(s.intake.events(device, limit)); });

    std::string machine_id, machine_name;
    auto* link = with_data(app.add_subcommand("link-device", "link a device without its password; prints the token"));
    link->add_option("--email", email)->required();
    link->add_option("--machine-id", machine_id)->required();
    link->add_option("--name", machine_name, "the computer's name");
    commands.emplace_back(link, [&](Services& s) {
        std::cout << s.accounts.link_trusted(email, machine_name, machine_id).token << "\n";
    });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int rc = app.exit(e);
        return rc == 0 ? 0 : 2;
    }

    try {
        if (serve_cmd->parsed()) return serve(data, serve_options, durable);
        Services services(data, system_clock());
        for (auto& [sub, work] : commands) {
            if (sub->parsed()) work(services);
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "lumvale-devserver: " << e.what() << "\n";
    }
    return 1;
}

}  // namespace lumvale::server

/*
 * Parses the server's command line and runs the one command it names. Building Commands registers
 * the subcommands, binds their options to its fields and queues a function for each admin command
 * in work; run() then parses, which fills the fields, and calls the function of the command given.
 * Fields such as path, email and limit are shared between commands, which works because one
 * command is accepted per run. serve is handled apart, before Services is created on the data
 * folder. The exit code is 0 for success, 1 when the work fails and 2 for a bad command line.
 */
#include "server/cli.h"

#include <cmath>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/version.h"
#include "server/api_error.h"
#include "server/request_path.h"
#include "server/serve_command.h"
#include "server/services.h"
#include "server/sqlite_db.h"

namespace lumvale::server {

namespace {

constexpr double GIB = 1073741824.0;

// Turns GB, counted as 2^30 bytes, into whole bytes: 1.5 gives 1610612736, and 0 stays 0, which
// means no quota. NaN, infinity and negative numbers are refused before rounding, which has no
// meaningful result for the first two.
std::int64_t gib_to_bytes(double gb) {
    if (!std::isfinite(gb) || gb < 0) throw ApiError(400, "a quota is a number of GB, 0 for none");
    return static_cast<std::int64_t>(std::llround(gb * GIB));
}

// The replace handler puts U+FFFD where a string is not valid UTF-8; the default handler would
// throw, and one odd name would hide the whole list.
void print_json(const nlohmann::json& value) {
    std::cout << value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

void print_ok() { print_json({{"ok", true}}); }

}  // namespace

// The parsed values live here, beside the App whose options write them, so
// each command's work can read them after parsing.
struct DevserverCli::Commands {
    CLI::App app{"lumvale-devserver: the reference sync server and its admin commands"};

    std::string data;
    std::string email;
    std::string path;
    std::int64_t device = 0;
    double quota_gb = 0;
    // Also the default shown in the help, through capture_default_str() in add_limit().
    int limit = 20;
    bool full = false;

    NewUser new_user;
    std::vector<std::string> initial_grants;
    std::string link_machine, link_name;
    std::string code, level, request;
    ServerUrls urls;
    std::string machine_id, machine_name;
    std::string platform, version, file;
    bool unsigned_release = false;

    ServeOptions serve_options;
    bool durable = false;
    // Not in work: run() tests it first and passes the folder on unopened.
    CLI::App* serve = nullptr;

    // Each admin command's work, run after parsing with the data folder opened.
    std::vector<std::pair<CLI::App*, std::function<void(Services&)>>> work;

    // The options and the queued functions hold pointers into this object, so it must stay at one
    // address; DevserverCli keeps it on the heap.
    Commands();

    // Each subcommand is made here, so none lacks --data. The App owns the returned object;
    // callers only add options to it.
    CLI::App* command(const std::string& name, const std::string& description) {
        CLI::App* sub = app.add_subcommand(name, description);
        sub->add_option("--data", data, "the server's data folder")->required();
        return sub;
    }
    void add_email(CLI::App* sub) { sub->add_option("--email", email, "the account's e-mail address")->required(); }
    void add_device(CLI::App* sub) { sub->add_option("--device", device, "device id (see list-devices)")->required(); }
    void add_limit(CLI::App* sub) {
        sub->add_option("--limit", limit, "at most this many, newest first")->capture_default_str();
    }

    void add_serve();
    void add_accounts();
    void add_tree();
    void add_devices();
    void add_releases();
};

DevserverCli::Commands::Commands() {
    // Exactly one subcommand: none or two is a parse error.
    app.require_subcommand(1);
    // Ends parsing with an exception whose exit code is 0, so run() returns 0 although no command
    // was given.
    app.set_version_flag("--version", std::string("lumvale-devserver ") + VERSION, "print the version and exit");
    add_serve();
    add_accounts();
    add_tree();
    add_devices();
    add_releases();
}

void DevserverCli::Commands::add_serve() {
    serve = command("serve", "serve the sync protocol over HTTP (HTTPS with --tls-cert and --tls-key)");
    serve->add_option("--host", serve_options.host, "address to listen on")->capture_default_str();
    serve->add_option("--port", serve_options.port, "port; 0 picks a free one")->capture_default_str();
    serve
        ->add_option("--threads", serve_options.threads, "request threads at start (at least 32; more start as needed)")
        ->capture_default_str();
    serve->add_flag("--durable", durable, "fsync every stored file and commit (power-loss safe)");
    auto* cert = serve->add_option("--tls-cert", serve_options.tls_cert,
                                   "serve HTTPS with this PEM certificate chain (the server's certificate first)");
    auto* key = serve->add_option("--tls-key", serve_options.tls_key, "the PEM private key of --tls-cert");
    // Each needs the other, so a certificate without its key, or the reverse, stops at parsing and
    // does not fall back to plain HTTP.
    cert->check(CLI::ExistingFile)->needs(key);
    key->check(CLI::ExistingFile)->needs(cert);
}

void DevserverCli::Commands::add_accounts() {
    auto* create_user = command("create-user", "create an account");
    create_user->add_option("--email", new_user.email, "the account's e-mail address (it signs in with it)")
        ->required();
    create_user->add_option("--password", new_user.password, "the account's password")->required();
    create_user->add_option("--name", new_user.name, "display name (default: the e-mail's local part)");
    create_user->add_flag("--admin", new_user.is_admin, "full access everywhere");
    create_user->add_option("--quota-gb", quota_gb, "storage quota in GiB, 0 for none")->capture_default_str();
    create_user->add_option("--otp", new_user.otp, "require a one-time code to link; this is the first");
    create_user->add_option("--grant", initial_grants, "PATH=LEVEL, as the grant command (repeatable)");
    create_user->add_option("--link-machine", link_machine,
                            "also link a device with this machine id; the answer then holds its token");
    create_user->add_option("--link-name", link_name, "that device's name");
    work.emplace_back(create_user, [this](Services& s) {
        // Throws for a bad quota while there is still no account.
        new_user.quota_bytes = gib_to_bytes(quota_gb);
        // Checked before anything is created, so a typo creates nothing.
        std::vector<std::pair<std::string, std::string>> grants;
        for (const auto& g : initial_grants) {
            // Splits at the last '=', so a folder name may hold one: "a=b=ro" is folder a=b with
            // level ro. "docs=" gives an empty level, which is refused below.
            std::size_t eq = g.rfind('=');
            if (eq == std::string::npos) throw ApiError(400, "a grant is PATH=LEVEL: " + g);
            grants.emplace_back(normalize_grant_key(g.substr(0, eq)), g.substr(eq + 1));
            if (!is_grant_level(grants.back().second)) throw ApiError(400, "a grant level is rw, ro or none");
        }
        UserInfo u = s.accounts.create_user(new_user);
        // Grants need an existing account, so they follow create_user(), and they take the address
        // it returned rather than the typed one.
        for (const auto& [grant_path, level] : grants) s.accounts.set_grant(u.email, grant_path, level);
        nlohmann::json out = {{"id", u.id},
                              {"email", u.email},
                              {"name", u.name},
                              {"is_admin", u.is_admin},
                              {"quota_bytes", u.quota_bytes}};
        // Accounts keeps only a hash of the token, so this output is where the caller can read it.
        if (!link_machine.empty()) {
            LinkResult linked = s.accounts.link_trusted(u.email, link_name, link_machine);
            out["device_id"] = linked.device_id;
            out["token"] = linked.token;
        }
        print_json(out);
    });

    auto* set_quota = command("set-quota", "change an account's storage quota");
    add_email(set_quota);
    // Required here, unlike in create-user: with the default of 0, leaving it out would silently
    // ask for no quota.
    set_quota->add_option("--quota-gb", quota_gb, "GiB, 0 for none")->required();
    work.emplace_back(set_quota, [this](Services& s) {
        s.accounts.set_quota(email, gib_to_bytes(quota_gb));
        print_ok();
    });

    auto* issue_code = command("issue-code", "require and set the next one-time code");
    add_email(issue_code);
    issue_code->add_option("--code", code, "the code the next device linked must give (each links once)")->required();
    work.emplace_back(issue_code, [this](Services& s) {
        s.accounts.issue_code(email, code);
        print_ok();
    });

    auto* grant = command("grant", "set an account's access to \"*\" or a folder");
    add_email(grant);
    grant->add_option("--path", path, "\"*\" or a relative folder path")->required();
    // A wrong level fails in parsing, with exit code 2; in create-user it sits inside PATH=LEVEL
    // and is checked by hand, with exit code 1.
    grant->add_option("--level", level, "rw (read and write), ro (read only) or none (hidden)")
        ->required()
        ->check(CLI::IsMember({"rw", "ro", "none"}));
    work.emplace_back(grant, [this](Services& s) {
        s.accounts.set_grant(email, path, level);
        print_ok();
    });

    auto* revoke = command("revoke", "remove an account's grant");
    add_email(revoke);
    revoke->add_option("--path", path, "the grant's \"*\" or folder path")->required();
    work.emplace_back(revoke, [this](Services& s) {
        s.accounts.revoke_grant(email, path);
        print_ok();
    });

    auto* list_users = command("list-users", "accounts with grants and storage");
    work.emplace_back(list_users, [](Services& s) { print_json(s.accounts.list_users()); });
}

void DevserverCli::Commands::add_tree() {
    auto* set_urls = command("set-urls", "set the canonical and alternate addresses");
    set_urls->add_option("--canonical", urls.canonical, "the address clients should use; \"\" for none");
    set_urls->add_option("--alt", urls.alts, "an alternate address (repeatable)");
    work.emplace_back(set_urls, [this](Services& s) {
        // Both settings go over as one value, so an option left out is passed on as its default,
        // not as what was stored before.
        s.settings.set_server_urls(urls);
        // Read back, so the output shows what the settings hold now.
        ServerUrls now = s.settings.server_urls();
        print_json({{"canonical", now.canonical}, {"alts", now.alts}});
    });

    auto* pin = command("pin", "pin a folder or file online-only on every device");
    pin->add_option("--path", path, "a relative folder or file path")->required();
    work.emplace_back(pin, [this](Services& s) {
        // checked_relpath() runs before the tree is touched, and unpin uses it too, so both hand
        // the tree a path in the same form. The answer is the pin list after the change, not just
        // this path.
        s.tree.pin(checked_relpath(path));
        print_json(s.tree.pins());
    });
    auto* unpin = command("unpin", "remove an online-only pin");
    unpin->add_option("--path", path, "the pinned folder or file path")->required();
    work.emplace_back(unpin, [this](Services& s) {
        s.tree.unpin(checked_relpath(path));
        print_json(s.tree.pins());
    });
}

void DevserverCli::Commands::add_devices() {
    auto* link = command("link-device", "link a device without its password; prints the token");
    add_email(link);
    link->add_option("--machine-id", machine_id, "the computer's machine id (one device per id)")->required();
    link->add_option("--name", machine_name, "the computer's name");
    work.emplace_back(link, [this](Services& s) {
        // The bare token on its own line, without JSON, so a script can use the output directly.
        std::cout << s.accounts.link_trusted(email, machine_name, machine_id).token << "\n";
    });

    auto* list_devices = command("list-devices", "devices with their latest report");
    work.emplace_back(list_devices, [](Services& s) { print_json(s.accounts.list_devices()); });

    auto* request_diag =
        command("request-diag", "ask a device for \"screen\", \"update\" or comma-separated check names");
    add_device(request_diag);
    request_diag->add_option("--request", request, "\"screen\", \"update\" or comma-separated check names")->required();
    work.emplace_back(request_diag, [this](Services& s) {
        s.accounts.request_diag(device, request);
        print_ok();
    });

    // Makes two commands that differ only in the value they set. paused is captured by value,
    // since the loop variable is gone when run() calls the function.
    for (bool paused : {true, false}) {
        auto* sub = paused ? command("pause", "switch a device off (ransomware protection)")
                           : command("resume", "switch a paused device back on");
        add_device(sub);
        work.emplace_back(sub, [this, paused](Services& s) {
            s.accounts.set_paused(device, paused);
            print_ok();
        });
    }

    auto* show_reports = command("show-reports", "a device's diagnostic reports");
    add_device(show_reports);
    add_limit(show_reports);
    show_reports->add_flag("--full", full, "include each report's body");
    work.emplace_back(show_reports, [this](Services& s) { print_json(s.intake.reports(device, limit, full)); });
    auto* show_logs = command("show-logs", "a device's events, newest first");
    add_device(show_logs);
    add_limit(show_logs);
    work.emplace_back(show_logs, [this](Services& s) { print_json(s.intake.events(device, limit)); });
}

void DevserverCli::Commands::add_releases() {
    auto* release_key =
        command("release-key", "print the release-signing public key (base64), generating the key when missing");
    work.emplace_back(release_key, [](Services& s) { std::cout << s.release_key().public_key_b64() << "\n"; });

    auto* publish = command("publish-release", "publish a signed desktop build");
    publish->add_option("--platform", platform, "mac, windows or linux")
        ->required()
        ->check(CLI::IsMember({"mac", "windows", "linux"}));
    publish->add_option("--version", version, "the build's version, e.g. 3.18.0")->required();
    publish->add_option("--file", file, "the build's installer or archive")->required()->check(CLI::ExistingFile);
    publish->add_flag("--unsigned", unsigned_release, "publish without a signature (clients must refuse it)");
    work.emplace_back(publish, [this](Services& s) {
        // The key is asked for only when signing: with --unsigned a null pointer is passed and
        // release_key() is not called, so this command does not generate a missing key.
        print_json(s.releases.publish(platform, version, file, unsigned_release ? nullptr : &s.release_key()));
    });
}

DevserverCli::DevserverCli() : commands_(std::make_unique<Commands>()) {}
// Defined here, where Commands is a complete type, as the unique_ptr has to delete it.
DevserverCli::~DevserverCli() = default;

CLI::App& DevserverCli::app() { return commands_->app; }

int DevserverCli::run(int argc, char** argv) {
    Commands& c = *commands_;
    try {
        c.app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit() prints the help, version or error text. It gives 0 for help and version, and
        // CLI11's various other codes become 2.
        int rc = c.app.exit(e);
        return rc == 0 ? 0 : 2;
    }

    try {
        // Comes before Services, so that serve() gets the folder without this function holding it
        // open.
        if (c.serve->parsed()) return serve(c.data, c.serve_options, c.durable, argv[0]);
        Services services(c.data, system_clock());
        for (auto& [sub, work] : c.work) {
            if (sub->parsed()) work(services);
        }
        return 0;
    } catch (const std::exception& e) {
        // For an ApiError what() is its detail, so the HTTP status is not shown.
        std::cerr << "lumvale-devserver: " << e.what() << "\n";
    }
    return 1;
}

int run_cli(int argc, char** argv) { return DevserverCli().run(argc, argv); }

}  // namespace lumvale::server

// Linking this computer against a real reference server, and against small
// stubs for the answers it would not give (not JSON, no token, a token the
// first ping refuses).
#include "app/device_link.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/conf/app_conf.h"
#include "app/conf/home_paths.h"
#include "base/json_file.h"
#include "engine/api.h"
#include "engine/extra_authorities.h"
#include "engine/http_test_stub.h"
#include "engine/tls_problem.h"
#include "tests/support/devserver.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_dir.h"
#include "tests/support/unprivileged.h"

using namespace lumvale;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* MACHINE_ID = "0123456789abcdef0123456789abcdef";

// A home folder of the test's own: HOME points at it while the test runs,
// so nothing reaches the real ~/.lumvale-app.json.
class Home {
public:
    Home() {
        const char* old = std::getenv("HOME");
        // Whether HOME was set is kept apart from its value, because an unset variable and an
        // empty one are restored differently. The value is copied before setenv, which may
        // invalidate the pointer from getenv.
        had_ = old != nullptr;
        if (had_) saved_ = old;
        ::setenv("HOME", dir_.path().c_str(), 1);
    }
    // The destructor body runs before dir_ is destroyed, so HOME stops pointing at the test folder
    // before that member goes.
    ~Home() {
        if (had_) {
            ::setenv("HOME", saved_.c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    const fs::path& path() const { return dir_.path(); }
    // Derived from the test folder itself and not from HOME, so the checks do not depend on the
    // variable.
    fs::path app_conf() const { return home_paths_in(path()).app_conf; }
    fs::path root() const { return home_paths_in(path()).default_root; }
    // The time-outs are not named here and keep their defaults of 30 and 15 seconds.
    LinkOptions options() const { return LinkOptions{.app_conf = app_conf(), .machine_id = MACHINE_ID}; }

private:
    TestDir dir_;
    std::string saved_;
    bool had_ = false;
};

// Builds the form through read_typed_fields, the way typed text becomes a form, so that tests can
// pass raw input such as " 424242 " or an address with trailing slashes and see it tidied.
LinkForm form_for(const std::string& server, const fs::path& root,
                  const std::string& password = DevServer::USER_PASSWORD, const std::string& otp = "") {
    return read_typed_fields(TypedFields{.server = server,
                                         .email = DevServer::USER_EMAIL,
                                         .password = password,
                                         .otp = otp,
                                         .computer = "test-laptop",
                                         .folder = root.string()},
                             "/nonexistent-home");
}

// The text a failed link shows, or "" when it linked.
std::string link_failure(const LinkForm& form, const LinkOptions& options) {
    // Only LinkError is caught. Any other exception escapes and fails the test, which also checks
    // that link_computer converts everything it throws.
    try {
        link_computer(form, options);
        return "";
    } catch (const LinkError& e) {
        return e.what();
    }
}

// The path is spelled out and not taken from Store, so a change of the location on disk would be
// noticed.
json root_conf(const fs::path& root) { return read_json_file(root / ".lumvale" / "config.json"); }

// A port on 127.0.0.1 that refuses connections: bound, never listening.
class ClosedPort {
public:
    ClosedPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port passed to bind is 0 and the system picks a free one; getsockname
        // reads back which.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    // The socket stays open for the life of the object, which keeps the port reserved while a test
    // uses its address.
    ~ClosedPort() { ::close(fd_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A server that answers the link with `link_body` and the ping with
// `ping_status` and `ping_body`.
struct LinkStub {
    HttpTestStub stub;
    LinkStub(int link_status, std::string link_body, int ping_status = 200,
             std::string ping_body = R"({"username": "stub-user"})") {
        // The handlers capture by value, because they run after the constructor has returned and
        // its parameters are gone.
        stub.server.Post("/api/v1/link-device", [=](const httplib::Request&, httplib::Response& res) {
            res.status = link_status;
            res.set_content(link_body, "application/json");
        });
        stub.server.Get("/api/v1/ping", [=](const httplib::Request&, httplib::Response& res) {
            res.status = ping_status;
            res.set_content(ping_body, "application/json");
        });
        // Discovery answers with the link's body, so one stub with an HTML body serves both the
        // link test and the discovery test.
        stub.server.Get("/api/v1/discover", [=](const httplib::Request&, httplib::Response& res) {
            res.set_content(link_body, "application/json");
        });
        // Started only once all three routes are registered.
        stub.start();
    }
    std::string url() const { return stub.url(); }
};

}  // namespace

TEST(DeviceLink, LinksWithThePasswordAndWritesBothConfigurations) {
    DevServer server;
    Home home;
    const json info = link_computer(form_for(server.url(), home.root()), home.options());

    ASSERT_TRUE(info.is_object());
    // The expected name comes from a ping with the user's existing token, so the comparison does
    // not rest on a fixed name.
    const json expected_user = Api(json{{"server", server.url()}, {"token", server.user_token()}}).ping();
    EXPECT_EQ(info["username"], expected_user["username"]);

    const json conf = root_conf(home.root());
    std::vector<std::string> keys;
    // JSON objects iterate in key order, so the list comes out alphabetical. Comparing it whole
    // also proves that no fourth key was written.
    for (const auto& [key, value] : conf.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"server", "server_alts", "token"}));
    EXPECT_EQ(conf["server"], server.url());
    EXPECT_EQ(conf["server_alts"], json::array());
    ASSERT_TRUE(conf["token"].is_string());
    EXPECT_NE(conf["token"], server.user_token()) << "a token of its own";
    // Building the Api from the file's content shows that config.json alone is enough to talk to
    // the server.
    EXPECT_EQ(Api(conf).ping()["username"], expected_user["username"]) << "the stored token works";

    struct stat st{};
    ASSERT_EQ(::stat((home.root() / ".lumvale" / "config.json").c_str(), &st), 0);
    // The mask drops the file type bits: a regular file with mode 0100600 gives 0600, read and
    // write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const json app = load_app_conf(home.app_conf());
    EXPECT_EQ(app["root"], home.root().string());
    EXPECT_EQ(app["interval"], 300);
    ASSERT_TRUE(app["diag_pubkey"].is_object());
    EXPECT_EQ(app["diag_pubkey"], info["diag_pubkey"]);
    EXPECT_FALSE(app["diag_pubkey"]["n"].get<std::string>().empty());
}

TEST(DeviceLink, OneTimeCodeIsAskedForCheckedAndThenLinks) {
    DevServer server;
    Home home;
    // The code is issued once for all the cases below, which share this server.
    server.admin({"issue-code", "--email", DevServer::USER_EMAIL, "--code", "424242"});
    struct Case {
        const char* name;
        const char* otp;
        const char* failure;  // "" when it links
    } cases[] = {
        {"missing code", "", "This account needs a two-factor code"},
        {"wrong code", "111111", "Wrong or already used two-factor code"},
        {"right code, typed with blanks", " 424242 ", ""},
        {"the code links once", "424242", "Wrong or already used two-factor code"},
    };
    // The order matters. The third case uses up 424242, so the fourth gets the wrong-code answer
    // for the very same digits. The two failures before it must not use the code up.
    for (const auto& c : cases) {
        EXPECT_EQ(link_failure(form_for(server.url(), home.root(), DevServer::USER_PASSWORD, c.otp), home.options()),
                  c.failure)
            << c.name;
        // An empty failure text marks the case that links, and only then may the application
        // configuration exist.
        if (std::string(c.failure).empty()) {
            EXPECT_EQ(load_app_conf(home.app_conf())["root"], home.root().string()) << c.name;
            // The code is used up; the next case starts from an unlinked computer again.
            fs::remove(home.app_conf());
        } else {
            EXPECT_FALSE(fs::exists(home.app_conf())) << c.name;
        }
    }
}

TEST(DeviceLink, EveryFailureIsAClearTextAndLeavesNothingBehind) {
    DevServer server;
    ClosedPort closed;
    LinkStub not_json(200, "<html><body>Welcome to the hotel network</body></html>");
    LinkStub no_token(200, R"({"device_id": 7})");
    // The link itself succeeds here and the ping is refused. This is the one case in the table
    // that gets as far as writing config.json, so it is the one that exercises the undo; the
    // others fail before the folder is touched.
    LinkStub ping_refused(200, R"({"token": "new-token"})", 401,
                          R"({"detail": "Invalid token: sign in again to link this computer"})");
    // With no body to quote, the message has to be built from the status alone.
    LinkStub not_found(404, "");
    struct Case {
        const char* name;
        std::string server;
        std::string password;
        std::string expected;  // the whole text, or its start when `prefix`
        bool prefix = false;
    } cases[] = {
        {"wrong password", server.url(), "not-the-password", "Wrong email or password"},
        {"wrong address", server.url() + "/nope", DevServer::USER_PASSWORD, "Not Found"},
        {"a 404 without a body", not_found.url(), DevServer::USER_PASSWORD, "the server answered 404 Not Found"},
        {"unreachable", closed.url(), DevServer::USER_PASSWORD,
         "Can't reach " + closed.url() + ": Connection refused by 127.0.0.1", true},
        {"not json", not_json.url(), DevServer::USER_PASSWORD,
         "The answer from " + not_json.url() + " is not JSON \u2014 is this the address of a Lumenvale server?"},
        {"no token", no_token.url(), DevServer::USER_PASSWORD,
         "The server's answer has no 'token' for this computer"},
        {"token refused at the first ping", ping_refused.url(), DevServer::USER_PASSWORD,
         "The server did not accept this computer's new sign-in: Invalid token: sign in again to link this computer"},
    };
    // A fresh home for each case means that whatever is found afterwards was left by that case.
    for (const auto& c : cases) {
        Home home;
        const std::string got = link_failure(form_for(c.server, home.root(), c.password), home.options());
        // The end of the transport's text is not pinned down, so only the start is compared.
        if (c.prefix) {
            EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.name << ": " << got;
            // Checks that fail_request cut off the address the transport appends.
            EXPECT_EQ(got.find("for url:"), std::string::npos) << c.name << ": " << got;
        } else {
            EXPECT_EQ(got, c.expected) << c.name;
        }
        // Lists everything below the home folder, the sync root and hidden files included, so a
        // failing case prints exactly which paths were left.
        std::vector<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator(home.path()))
            left.push_back(entry.path().lexically_relative(home.path()).string());
        EXPECT_EQ(left, std::vector<std::string>{}) << c.name << ": nothing written in the home folder";
    }
}

TEST(DeviceLink, AFailedFirstPingPutsBackThePreviousFolderSettings) {
    LinkStub ping_refused(200, R"({"token": "new-token"})", 401, R"({"detail": "Invalid token"})");
    Home home;
    // The old settings are compared as raw text at the end, so the restored file has to match in
    // every byte and not just in its values.
    const std::string previous = "{\n  \"server\": \"https://old.example.test\",\n  \"token\": \"old\"\n}\n";
    atomic_write(home.root() / ".lumvale" / "config.json", previous);
    EXPECT_NE(link_failure(form_for(ping_refused.url(), home.root()), home.options()), "");
    EXPECT_EQ(read_file_text(home.root() / ".lumvale" / "config.json"), previous);
    EXPECT_FALSE(fs::exists(home.app_conf()));

    // A root that existed, empty, stays; only what this attempt made goes.
    Home other;
    fs::create_directories(other.root());
    EXPECT_NE(link_failure(form_for(ping_refused.url(), other.root()), other.options()), "");
    EXPECT_TRUE(fs::is_directory(other.root()));
    // The state folder was made by the failed attempt, so it goes although the root above it
    // stays.
    EXPECT_FALSE(fs::exists(other.root() / ".lumvale"));
}

TEST(DeviceLink, ARootThatCannotBeCreatedIsSaidSo) {
    DevServer server;
    Home home;
    const fs::path file = home.path() / "plain-file";
    atomic_write(file, "not a folder");
    struct Case {
        const char* name;
        fs::path root;
        std::string expected;
    } cases[] = {
        {"under a file", file / "Lumenvale",
         "Can't create the folder " + (file / "Lumenvale").string() + ": Not a directory"},
        {"a file in the way", file, "Can't create the folder " + file.string() + ": a file of that name is in the way"},
    };
    // The two roots take different ways through write_root_conf. Nothing can exist below a plain
    // file, so the first passes the check for a file in the way and fails when the folder is made,
    // with the system's reason. The second is stopped by the check itself.
    for (const auto& c : cases) {
        EXPECT_EQ(link_failure(form_for(server.url(), c.root), home.options()), c.expected) << c.name;
        EXPECT_FALSE(fs::exists(home.app_conf())) << c.name;
    }

    // Under a folder this user may not write to.
    const fs::path locked = home.path() / "locked";
    fs::create_directories(locked);
    // Read and execute for everyone, 0555: the folder can be entered and listed, but nothing can
    // be created in it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const LinkForm form = form_for(server.url(), locked / "Lumenvale");
    const LinkOptions options = home.options();
    // Root ignores permission bits, so the attempt has to run as an ordinary user to be refused.
    // The verdict comes back as a bool, and the expectation is made out here.
    EXPECT_TRUE(run_unprivileged(home.path(), [&] {
        const std::string got = link_failure(form, options);
        return got == "Can't create the folder " + (locked / "Lumenvale").string() + ": Permission denied";
    }));
    EXPECT_FALSE(fs::exists(locked / "Lumenvale"));
}

TEST(DeviceLink, ServerAddressesAreStoredWithoutTrailingSlashes) {
    DevServer server;
    // Every address is set with a trailing slash, and the server's own address is among the
    // alternatives.
    server.admin({"set-urls", "--canonical", "https://files.example.test/", "--alt", "https://alt1.example.test/",
                  "--alt", server.url() + "/"});
    Home home;
    // The typed address has blanks around it and three slashes at its end, all of which have to
    // go.
    link_computer(form_for(" " + server.url() + "/// ", home.root()), home.options());
    const json conf = root_conf(home.root());
    // The address the user typed becomes the primary one, even though the server names another as
    // canonical.
    EXPECT_EQ(conf["server"], server.url());
    // The canonical address comes first and the alternatives follow in the order they were set.
    // The server's own address stays in the list although it equals the primary one.
    EXPECT_EQ(conf["server_alts"],
              json({"https://files.example.test", "https://alt1.example.test", server.url()}));
}

TEST(DeviceLink, RelinkResetsTheIntervalAndKeepsKeysItDoesNotOwn) {
    DevServer server;
    Home home;
    // Starts from a configuration with values that linking replaces, interval and root, and two
    // keys that it has to leave alone.
    save_app_conf({{"interval", 900},
                   {"root", "/somewhere/else"},
                   {"backup_folders", {"Documents"}},
                   {"unknown_future_key", {{"a", 1}}}},
                  home.app_conf());
    link_computer(form_for(server.url(), home.root()), home.options());
    const std::string first_token = root_conf(home.root())["token"];

    // The first link has already set the interval to 300, so it is moved away again; otherwise the
    // second link's reset could not be seen.
    update_app_conf([](json& c) {
        c["interval"] = 900;
        return true;
    }, home.app_conf());
    link_computer(form_for(server.url(), home.root()), home.options());

    const json app = load_app_conf(home.app_conf());
    EXPECT_EQ(app["interval"], 300);
    EXPECT_EQ(app["root"], home.root().string());
    EXPECT_EQ(app["backup_folders"], json({"Documents"}));
    EXPECT_EQ(app["unknown_future_key"], json({{"a", 1}}));
    EXPECT_NE(root_conf(home.root())["token"], first_token) << "a new token on every link";
}

TEST(DeviceLink, SettingsThatCannotBeSavedAreSaidSoWithWhatToDo) {
    DevServer server;
    Home home;
    fs::create_directories(home.app_conf());  // a folder where the file should be
    const std::string got = link_failure(form_for(server.url(), home.root()), home.options());
    // The system's reason stands in the middle of the sentence, so only the fixed start and end
    // are compared.
    const std::string start = "Lumenvale linked this computer but couldn't save its settings in " +
                              home.app_conf().string() + ": ";
    EXPECT_EQ(got.substr(0, start.size()), start) << got;
    const std::string end = ". Check that your home folder is writable, then try again.";
    // An assertion and not an expectation: with a shorter text the unsigned subtraction below
    // would wrap around and substr would throw.
    ASSERT_GT(got.size(), end.size());
    EXPECT_EQ(got.substr(got.size() - end.size()), end) << got;
    // link_failure catches the base class and hides the exact type, so a second attempt checks it.
    // A plain LinkError would not match the handler and would fail the test.
    try {
        link_computer(form_for(server.url(), home.root()), home.options());
        ADD_FAILURE() << "linked";
    } catch (const LinkSettingsError&) {
    }
}

TEST(DeviceLink, OverHttpsACompanyAuthorityIsTrustedAndRefusalsSayWhatToDo) {
    TestDir certs_dir;
    const TestCertificates certs = make_test_certificates(certs_dir.path());
    DevServer server({.tls = certs});
    const std::string plain_address = "http" + server.url().substr(5);
    struct Case {
        const char* name;
        std::string server;
        const char* bundle;    // LUMVALE_CA_BUNDLE, or unset
        std::string expected;  // "" when it links
    } cases[] = {
        {"an authority this computer does not know", server.url(), nullptr, TLS_UNTRUSTED_LINE},
        {"the address without https", plain_address, certs.ca_cert.c_str(), TLS_HTTPS_ONLY_LINE},
        {"the company authority named", server.url(), certs.ca_cert.c_str(), ""},
    };
    for (const auto& c : cases) {
        Home home;
        // Lives for one pass of the loop, so a bundle set for one case does not carry over to the
        // next.
        ScopedEnv bundle(CA_BUNDLE_ENV, c.bundle);
        EXPECT_EQ(link_failure(form_for(c.server, home.root()), home.options()), c.expected) << c.name;
        // The application configuration may exist exactly when the case was expected to link.
        EXPECT_EQ(fs::exists(home.app_conf()), c.expected.empty()) << c.name;
        EXPECT_EQ(discover_canonical(c.server), "") << c.name << ": no canonical address set, and never a throw";
    }
}

TEST(DeviceLink, DiscoveryGivesTheCanonicalAddressOrNothing) {
    DevServer plain;
    // Two servers, because the canonical address is a setting of the server and one case needs a
    // server without it.
    DevServer with_urls;
    with_urls.admin({"set-urls", "--canonical", "https://files.example.test/"});
    ClosedPort closed;
    LinkStub not_json(200, "<html>portal</html>");
    struct Case {
        const char* name;
        std::string server;
        std::string expected;
    } cases[] = {
        {"canonical set", with_urls.url() + "/", "https://files.example.test"},
        {"no canonical", plain.url(), ""},
        {"unreachable", closed.url(), ""},
        {"not json", not_json.url(), ""},
        {"not an address", "not a url", ""},
    };
    // The first case has a slash at the end of both the address asked and the canonical one, so it
    // covers both removals. The unusable address shows that even a request that cannot be made
    // gives an empty string.
    for (const auto& c : cases) EXPECT_EQ(discover_canonical(c.server), c.expected) << c.name;
}

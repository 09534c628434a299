// The console program over HTTPS against the reference server serving TLS
// with a certificate authority made in the test: what works the way it
// ships, and every certificate fault refused in plain words.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "engine/store.h"
#include "engine/tls_problem.h"
#include "tests/support/devserver.h"
#include "tests/support/loopback.h"
#include "tests/support/process.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_dir.h"

namespace fs = std::filesystem;
using namespace lumvale;

namespace {

using Env = std::map<std::string, std::string>;

// The binary's path becomes argv[0], so callers pass just the subcommand and its options.
ProcessResult client(const std::vector<std::string>& args, const Env& env) {
    std::vector<std::string> argv{client_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, env);
}

// Trust travels in the environment of each run, so one test can trust the authority in one call
// and drop it in the next by passing an empty map.
Env trusting(const TestCertificates& certs) { return {{"LUMVALE_CA_BUNDLE", certs.ca_cert.string()}}; }

std::string with_scheme(const std::string& url, const std::string& scheme) {
    return scheme + url.substr(url.find("://"));
}

std::string patterned(std::size_t size) {
    std::string out(size, '\0');
    // Each byte depends on its index alone, so a second call with the same size rebuilds the
    // expected content. The cast keeps bits 13 to 20 of the product: index 1 gives 2654435761 >>
    // 13 = 324027, whose low byte is 0xBB.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>((i * 2654435761u) >> 13);
    return out;
}

}  // namespace

TEST(TlsE2E, CertificateFaultsAreRefusedWithTheirLineAndWriteNothing) {
    TestDir certs_dir;
    struct Case {
        const char* name;
        std::optional<CertificateFault> served;  // nothing: the server speaks plain HTTP
        const char* scheme;                      // the scheme of the address the user gives
        bool trust_test_authority;
        const char* line;
    } cases[] = {
        {"an authority this computer does not know", CertificateFault::none, "https", false, TLS_UNTRUSTED_LINE},
        {"self-signed", CertificateFault::self_signed, "https", true, TLS_UNTRUSTED_LINE},
        {"signed by another authority", CertificateFault::unknown_ca, "https", true, TLS_UNTRUSTED_LINE},
        {"for another host name", CertificateFault::wrong_host, "https", true, TLS_WRONG_HOST_LINE},
        {"expired", CertificateFault::expired, "https", true, TLS_EXPIRED_LINE},
        {"plain HTTP at an https address", std::nullopt, "https", true, TLS_NOT_HTTPS_LINE},
        {"HTTPS at an http address", CertificateFault::none, "http", true, TLS_HTTPS_ONLY_LINE},
    };
    // The plain HTTP case has no certificates of its own, yet its client still needs a bundle to
    // trust; this set supplies it.
    const TestCertificates authority = make_test_certificates(certs_dir.path() / "authority");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DevServerOptions options;
        if (c.served) options.tls = make_test_certificates(certs_dir.path() / fault_name(*c.served), *c.served);
        DevServer server(options);
        // A fresh folder for each case, so a .lumvale left by an earlier one cannot blur the check
        // that nothing was written.
        TestDir dir;
        const fs::path root = dir.path() / "Lumenvale";
        Env env;
        // In the first case the served certificate has no fault; leaving the environment empty is
        // what makes its authority unknown.
        if (c.trust_test_authority) env = trusting(options.tls ? *options.tls : authority);
        // The port stays the real one and the scheme comes from the case. It differs from what the
        // server speaks in the last two cases only.
        auto init = client({"init", "--server", with_scheme(server.url(), c.scheme), "--token",
                            server.user_token(), "--root", root.string()},
                           env);
        EXPECT_NE(init.status, 0);
        // The whole error output is compared, so an extra line or a library's own message beside
        // the plain one fails the case.
        EXPECT_EQ(init.err, std::string("lumvale_client: ") + c.line + "\n");
        EXPECT_FALSE(fs::exists(root / ".lumvale")) << "nothing written";
    }
}

TEST(TlsE2E, ABundleThatCannotBeReadIsSaidSoAndTrustsNothing) {
    TestDir dir;
    const TestCertificates certs = make_test_certificates(dir.path() / "certs");
    DevServer server({.tls = certs});
    dir.write("not-a-bundle.pem", "these are not certificates\n");
    // Both rounds use the same root. That works because a refused init leaves no .lumvale there,
    // which the last check of each round asserts.
    for (const fs::path& bundle : {dir.path() / "missing.pem", dir.path() / "not-a-bundle.pem"}) {
        SCOPED_TRACE(bundle.string());
        const fs::path root = dir.path() / "Lumenvale";
        auto init = client({"init", "--server", server.url(), "--token", server.user_token(), "--root",
                            root.string()},
                           {{"LUMVALE_CA_BUNDLE", bundle.string()}});
        EXPECT_NE(init.status, 0);
        EXPECT_EQ(init.err, std::string("lumvale_client: ") + TLS_BAD_BUNDLE_LINE + "\n");
        EXPECT_FALSE(fs::exists(root / ".lumvale"));
    }
}

TEST(TlsE2E, TwoDevicesConvergeAndAPassRefusedLaterRecordsItsLine) {
    TestDir dir;
    const TestCertificates certs = make_test_certificates(dir.path() / "certs");
    DevServer server({.tls = certs});
    // Guards the test itself: over plain HTTP the syncs below could pass without proving anything
    // about TLS.
    ASSERT_EQ(server.url().rfind("https://", 0), 0u);
    const fs::path laptop = dir.path() / "laptop";
    const fs::path desktop = dir.path() / "desktop";
    // Each root gets a token linked under its own machine id, so the server sees two devices of
    // one account.
    for (const auto& [root, machine] : {std::pair{laptop, "laptop"}, std::pair{desktop, "desktop"}}) {
        const std::string token =
            server.link_device(DevServer::USER_EMAIL, DevServer::USER_PASSWORD, machine, machine);
        auto init = client({"init", "--server", server.url(), "--token", token, "--root", root.string()},
                           trusting(certs));
        ASSERT_EQ(init.status, 0) << init.err;
    }
    dir.write("laptop/Team/plan.txt", "from the laptop");
    // 3 << 20 is 3145728 bytes, 3 MiB, beside a text file of a few bytes.
    dir.write("laptop/Team/big.bin", patterned(3 << 20));
    ASSERT_EQ(client({"sync", "--root", laptop.string()}, trusting(certs)).status, 0);
    auto down = client({"sync", "--root", desktop.string()}, trusting(certs));
    ASSERT_EQ(down.status, 0) << down.err;
    EXPECT_EQ(dir.read("desktop/Team/plan.txt"), "from the laptop");
    EXPECT_EQ(dir.read("desktop/Team/big.bin"), patterned(3 << 20));
    // The order of the two passes matters: the desktop has to upload its edit before the laptop's
    // pass can fetch it.
    dir.write("desktop/Team/plan.txt", "edited on the desktop");
    ASSERT_EQ(client({"sync", "--root", desktop.string()}, trusting(certs)).status, 0);
    ASSERT_EQ(client({"sync", "--root", laptop.string()}, trusting(certs)).status, 0);
    EXPECT_EQ(dir.read("laptop/Team/plan.txt"), "edited on the desktop");

    // The authority no longer trusted: the pass fails and its record says why.
    auto refused = client({"sync", "--root", laptop.string()}, {});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find(TLS_UNTRUSTED_LINE), std::string::npos) << refused.err;
    // The pass ran in another process, so its outcome is read back from what it stored under the
    // laptop root.
    SyncStatus st = sync_status(Store(laptop.string()));
    EXPECT_FALSE(st.last_ok);
    EXPECT_EQ(st.last_err, TLS_UNTRUSTED_LINE);
}

TEST(TlsE2E, DownloadCutByAServerCrashCompletesAfterTheRestart) {
    TestDir dir;
    const TestCertificates certs = make_test_certificates(dir.path() / "certs");
    DevServer server({.tls = certs});
    const fs::path up = dir.path() / "up";
    const fs::path down = dir.path() / "down";
    // The configuration is saved directly instead of through init, and both roots use the same
    // user token.
    for (const fs::path& root : {up, down})
        Store(root.string()).save_conf({{"server", server.url()}, {"token", server.user_token()}});
    const std::string big = patterned(8 << 20);
    dir.write("up/Team/big.bin", big);
    ASSERT_EQ(client({"sync", "--root", up.string()}, trusting(certs)).status, 0);

    Env slow = trusting(certs);
    // The limit stretches the 8 MiB download so that the kill lands while it is still running.
    slow["LUMVALE_BW_LIMIT_KBPS"] = "1024";
    // The last argument is the stem of the output's name: what the pass prints is read from
    // down.out further on.
    pid_t pid = spawn_process({client_binary().string(), "sync", "--root", down.string()}, slow, dir.path() / "down");
    // Killing the server before a transfer is active would test a failed connection instead of a
    // cut download.
    ASSERT_TRUE(wait_for_active_transfer(down));
    server.kill();
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WIFEXITED holds for any exit code and rules out death by a signal; the message checked next
    // shows that the pass noticed the loss.
    ASSERT_TRUE(WIFEXITED(status)) << "the pass ends on its own when its server dies";
    EXPECT_NE(dir.read("down.out").find("1 file did not transfer"), std::string::npos) << dir.read("down.out");
    // The restart keeps the port, so the address saved in the root's configuration still leads to
    // the server.
    server.restart();
    // Run without the bandwidth limit, since this environment is built anew and not taken from
    // slow.
    auto rerun = client({"sync", "--root", down.string()}, trusting(certs));
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_EQ(dir.read("down/Team/big.bin"), big);
}

TEST(TlsE2E, FailoverFromADeadHttpsAddressToALiveOne) {
    TestDir dir;
    const TestCertificates certs = make_test_certificates(dir.path() / "certs");
    DevServer server({.tls = certs});
    const fs::path root = dir.path() / "Lumenvale";
    // A port that refuses connections makes the first address fail at once, with no timeout to
    // wait for.
    const std::string dead = "https://127.0.0.1:" + std::to_string(refused_loopback_port());
    Store(root.string()).save_conf({{"server", dead}, {"token", server.user_token()}, {"server_alts", {server.url()}}});
    dir.write("Lumenvale/Team/a.txt", "over the alternate");
    auto sync = client({"sync", "--root", root.string()}, trusting(certs));
    ASSERT_EQ(sync.status, 0) << sync.err;
    // The pass is expected to save the address that answered as the main one, so later passes
    // start with it.
    EXPECT_EQ(Store(root.string()).load_conf()["server"], server.url());
}

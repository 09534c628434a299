// Update checks against a server on loopback: the reference server for the
// published builds it signs, an in-test stub for the hostile answers it
// would never give.
#include "update/update_check.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "engine/http_test_stub.h"
#include "engine/paths.h"
#include "engine/transfer_file.h"
#include "tests/support/devserver.h"
#include "tests/support/scoped_env.h"
#include "update/applying_flag.h"
#include "update/staged_marker.h"
#include "update/test_archive.h"
#include "update/test_log_capture.h"
#include "update/test_release_key.h"
#include "update/test_update_scene.h"
#include "update/update_lock.h"

namespace fs = std::filesystem;

namespace lumvale {
namespace {

using testing::TestArchiveFormat;
using testing::TestEntry;

// Reads in binary mode so archives come back byte for byte.
std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bytes of an archive built from `entries`.
std::string archive_bytes(const fs::path& work, TestArchiveFormat format, const std::vector<TestEntry>& entries) {
    // Built as a file because the writer needs a path, then removed so that `work` is empty again;
    // the test later checks that nothing was unpacked into it.
    const fs::path p = work / "built.archive";
    testing::write_test_archive(p, format, entries);
    std::string bytes = read_bytes(p);
    fs::remove(p);
    return bytes;
}

// The smallest build that stages: one top folder, an executable payload and the file that marks a
// self-contained install. Cases add entries to a copy of it.
const std::vector<TestEntry> GOOD_BUILD = {{TestEntry::Dir, "lumenvale", "", 0755},
                                           {TestEntry::File, "lumenvale/Lumenvale", "#!/bin/sh\necho 3.18.0\n", 0755},
                                           {TestEntry::File, "lumenvale/.lumvale-install", ""}};

// Records phases as "name" or "name version", for example "checking" and "busy 3.18.0", so that a
// whole run compares as one list.
struct Phases {
    std::mutex m;
    std::vector<std::string> seen;
    // The callback refers to this object, which must outlive the check. The lock covers calls from
    // another thread; tests read `seen` after the check has returned.
    UpdatePhaseCallback callback() {
        return [this](const std::string& phase, const std::string& version) {
            std::lock_guard<std::mutex> g(m);
            seen.push_back(version.empty() ? phase : phase + " " + version);
        };
    }
};

// Every file in the install folder with its content, to see it untouched.
std::map<std::string, std::string> install_tree(const fs::path& install) {
    // Keyed by path relative to the folder. Directories and other non-regular entries are left
    // out.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(install)) {
        if (e.is_regular_file()) out[fs::relative(e.path(), install).string()] = read_bytes(e.path());
    }
    return out;
}

// Serves one catalogue entry and one download per case from the stub, runs a check and compares
// everything it leaves behind: requests, phases, log, stage and installed files. A case breaks the
// good build in one of three places: its catalogue entry or download through `tamper`, the local
// scene through `setup`, or the archive's contents, chosen by case name in the loop.
TEST(UpdateCheckStub, HostileAndBrokenReleases) {
    testing::TestReleaseKey key, other_key;
    // Starts as the good archive; `tamper` may change it after the catalogue entry has been
    // signed.
    struct Served {
        std::string body;          // what the download sends
        // Differs from a shortened `body`: there the transfer completes and the digest fails, here
        // the transfer itself fails and the check never gets to "verifying".
        bool cut = false;          // close the connection halfway
    };
    struct Case {
        const char* name;
        // Builds the catalogue entry and the download from the good build's bytes.
        std::function<void(nlohmann::json& entry, Served& served, const std::string& good)> tamper;
        // Runs on the finished scene just before the check; empty when the defaults will do.
        std::function<void(testing::UpdateScene&)> setup;
        bool force;
        // A '@' in it stands for the work folder's path. An empty text means the log is not
        // compared, not that it must be empty.
        const char* log;           // a line the check must log ("" for none)
        // Zero shows that the check refused before it fetched anything.
        int downloads;             // how often the artefact was asked for
        std::vector<std::string> phases;
        bool staged;
    } cases[] = {
        {"a good signed build", [](auto&, auto&, auto&) {}, {}, false, "WARNING update(linux): v3.18.0 downloaded and ready to install",
         1, {"checking", "downloading 3.18.0", "verifying 3.18.0"}, true},
        {"the same version", [](auto& e, auto&, auto&) { e["version"] = "3.17.0"; }, {}, false, "", 0, {"checking"}, false},
        {"an older version", [](auto& e, auto&, auto&) { e["version"] = "3.9.9"; }, {}, false, "", 0, {"checking"}, false},
        {"3.17 against 3.17.0", [](auto& e, auto&, auto&) { e["version"] = "3.17"; }, {}, false, "", 0, {"checking"}, false},
        {"a wrong signature", [&](auto& e, auto&, auto&) { e["signature"] = other_key.sign_b64(e["sha256"].template get<std::string>()); },
         {}, false, "ERROR update: signature missing or invalid \u2014 refusing to stage", 1,
         {"checking", "downloading 3.18.0", "verifying 3.18.0"}, false},
        {"signed false", [](auto& e, auto&, auto&) { e["signed"] = false; }, {}, false,
         "ERROR update: refusing unsigned catalog entry for v3.18.0", 0, {"checking"}, false},
        {"signed absent", [](auto& e, auto&, auto&) { e.erase("signed"); }, {}, false,
         "ERROR update: refusing unsigned catalog entry for v3.18.0", 0, {"checking"}, false},
        {"signed as text", [](auto& e, auto&, auto&) { e["signed"] = "true"; }, {}, false,
         "ERROR update: refusing unsigned catalog entry for v3.18.0", 0, {"checking"}, false},
        {"signature absent", [](auto& e, auto&, auto&) { e.erase("signature"); }, {}, false,
         "ERROR update: refusing unsigned catalog entry for v3.18.0", 0, {"checking"}, false},
        {"digest absent", [](auto& e, auto&, auto&) { e["sha256"] = ""; }, {}, false,
         "ERROR update: refusing unsigned catalog entry for v3.18.0", 0, {"checking"}, false},
        {"a digest mismatch",
         [&](auto& e, auto& served, auto&) {
             // Another body, the catalogue's digest and signature of the good one.
             served.body = std::string(4096, 'x');
             (void)e;
         },
         {}, false, "ERROR update: SHA-256 mismatch \u2014 refusing to stage", 1,
         {"checking", "downloading 3.18.0", "verifying 3.18.0"}, false},
        {"a truncated download", [](auto&, auto& served, auto& good) { served.body = good.substr(0, good.size() / 2); }, {},
         false, "ERROR update: SHA-256 mismatch \u2014 refusing to stage", 1,
         {"checking", "downloading 3.18.0", "verifying 3.18.0"}, false},
        {"a connection cut mid-body", [](auto&, auto& served, auto&) { served.cut = true; }, {}, false, "", 1,
         {"checking", "downloading 3.18.0"}, false},
        {"a path naming another host", [](auto& e, auto&, auto&) { e["path"] = "@evil.example/x"; }, {}, false, "", 0,
         {"checking"}, false},
        {"automatic updates off", [](auto&, auto&, auto&) {},
         [](testing::UpdateScene& s) { save_app_conf({{"root", s.root.string()}, {"auto_update", false}}, s.env.app_conf); },
         false, "", 0, {}, false},
        {"automatic updates off, forced check", [](auto&, auto&, auto&) {},
         [](testing::UpdateScene& s) { save_app_conf({{"root", s.root.string()}, {"auto_update", false}}, s.env.app_conf); },
         true, "WARNING update(linux): v3.18.0 downloaded and ready to install", 1,
         {"checking", "downloading 3.18.0", "verifying 3.18.0"}, true},
        {"not the shipped executable", [](auto&, auto&, auto&) {}, [](testing::UpdateScene& s) { s.env.frozen = false; },
         true, "", 0, {}, false},
        {"no sync root", [](auto&, auto&, auto&) {},
         [](testing::UpdateScene& s) { save_app_conf(nlohmann::json::object(), s.env.app_conf); }, true, "", 0, {}, false},
        {"a build the package manager installed", [](auto&, auto&, auto&) {},
         [](testing::UpdateScene& s) { fs::remove(s.install / ".lumvale-install"); }, true, "", 0, {}, false},
        {"a sync transferring now", [](auto&, auto&, auto&) {},
         [](testing::UpdateScene& s) { _write_transfer(s.root, true, 10, 2, {}); }, true,
         "WARNING update: v3.18.0 available, deferring download (sync in progress)", 0, {"checking", "busy 3.18.0"}, false},
        {"a transfer record gone stale", [](auto&, auto&, auto&) {},
         [](testing::UpdateScene& s) {
             // The record is written with a clock 60 seconds behind, twice the limit of 30, so it
             // is active but stale and the check goes ahead.
             FakeClock old(system_clock().now() - 60);
             _write_transfer(s.root, true, 10, 2, {}, 0, old);
         },
         true, "WARNING update(linux): v3.18.0 downloaded and ready to install", 1,
         {"checking", "downloading 3.18.0", "verifying 3.18.0"}, true},
        {"the same build already staged", [](auto&, auto&, auto&) {},
         [](testing::UpdateScene& s) {
             // The payload has to exist on disk, or the marker would be invalid and the build
             // would be downloaded again.
             s.dir.write("home/.lumvale-update-stage/lumenvale/Lumenvale", "staged");
             _write_staged_marker(s.env.paths, "3.18.0",
                                  (s.env.paths.update_stage / "lumenvale" / "Lumenvale").string(), 1);
         },
         true, "", 0, {"checking"}, true},
        {"an archive with ../", [](auto&, auto&, auto&) {}, {}, true,
         "ERROR update(linux): could not unpack staged archive: unpack: refused entry outside the stage: ../outside/evil", 1,
         {"checking", "downloading 3.18.0", "verifying 3.18.0"}, false},
        {"an archive with an absolute path", [](auto&, auto&, auto&) {}, {}, true,
         "ERROR update(linux): could not unpack staged archive: unpack: refused entry outside the stage: @/outside/evil", 1,
         {"checking", "downloading 3.18.0", "verifying 3.18.0"}, false},
        {"an archive with an escaping symlink", [](auto&, auto&, auto&) {}, {}, true,
         "ERROR update(linux): could not unpack staged archive: unpack: refused link leading outside the stage: lumenvale/lib",
         1, {"checking", "downloading 3.18.0", "verifying 3.18.0"}, false},
        {"a zip bomb", [](auto&, auto&, auto&) {}, {}, true,
         "ERROR update(linux): could not unpack staged archive: unpack: archive expands past the size bound", 1,
         {"checking", "downloading 3.18.0", "verifying 3.18.0"}, false},
    };
    // Work folder, stub and scene are new for each case, so the order of the cases does not
    // matter.
    for (const auto& c : cases) {
        const std::string name = c.name;
        // The artefact: the good build, or the hostile archive the case names.
        TestDir work;
        // The absolute-path and symlink cases point into this folder, so a file that escaped the
        // stage would show up here and not in a real directory.
        const std::string at = work.path().string();
        std::vector<TestEntry> entries = GOOD_BUILD;
        TestArchiveFormat format = TestArchiveFormat::TarGz;
        // These names must match the table's text exactly. After a rename the case would serve the
        // plain good build.
        if (name == "an archive with ../") entries.push_back({TestEntry::File, "../outside/evil", "x"});
        if (name == "an archive with an absolute path") entries.push_back({TestEntry::File, at + "/outside/evil", "x"});
        if (name == "an archive with an escaping symlink") entries.push_back({TestEntry::Symlink, "lumenvale/lib", at + "/outside"});
        if (name == "a zip bomb") {
            format = TestArchiveFormat::Zip;
            // 64 MiB of zeros shrink to a small zip, while the scene allows 8 MiB unpacked, so the
            // bound is hit during unpacking and not by the download.
            entries.push_back({TestEntry::File, "lumenvale/data.bin", "", 0644, 64u << 20});
        }
        const std::string good = archive_bytes(work.path(), format, entries);
        // Digest and signature are made from the archive as built, hostile entries included. Such
        // an archive passes verification and is left for the unpacking step to refuse.
        const std::string digest = sha256_hex(good);
        nlohmann::json entry = {{"version", "3.18.0"}, {"signed", true}, {"signature", key.sign_b64(digest)},
                                {"sha256", digest}, {"path", "/rel/linux/3.18.0/lumenvale.tar.gz"}, {"size", good.size()}};
        // `served` and `entry` start out consistent with each other; `tamper` is what makes them
        // disagree.
        Served served{good};
        c.tamper(entry, served, good);

        HttpTestStub stub;
        // Atomic because the handler counts on the server's thread while the test reads the value
        // on its own.
        std::atomic<int> downloads{0};
        stub.server.Get("/api/v1/latest", [&](const httplib::Request&, httplib::Response& res) {
            // The "mac" entry is newer than the "linux" one, so a check that ignored its platform
            // would go for 9.9.9.
            res.set_content(nlohmann::json{{"linux", entry}, {"mac", {{"version", "9.9.9"}}}}.dump(), "application/json");
        });
        stub.server.Get(R"(/rel/.*)", [&](const httplib::Request&, httplib::Response& res) {
            ++downloads;
            if (served.cut) {
                const std::string body = served.body;
                // Announces the full length, sends half at offset 0 and fails when asked for more.
                // For a 1000 byte body the client is promised 1000 bytes and gets 500.
                res.set_content_provider(body.size(), "application/octet-stream",
                                         [body](size_t offset, size_t, httplib::DataSink& sink) {
                                             if (offset > 0) return false;  // the connection drops
                                             sink.write(body.data(), body.size() / 2);
                                             return true;
                                         });
            } else {
                res.set_content(served.body, "application/octet-stream");
            }
        });
        stub.start();

        // The scene trusts `key`, so a signature made with `other_key` is well formed but fails to
        // verify.
        testing::UpdateScene scene(stub.url(), "device-token", key.public_b64());
        // 8 MiB: far above the good build and far below the 64 MiB entry of the zip bomb.
        scene.env.limits.max_total_bytes = 8u << 20;
        if (c.setup) c.setup(scene);
        // Taken after `setup`, because one case removes a file from the install folder itself.
        const auto installed_before = install_tree(scene.install);

        testing::LogCapture logs;
        Phases phases;
        // A check returns at once while an update is being applied, so that state is cleared
        // first.
        end_applying();
        check_for_update(scene.env, c.force, phases.callback());

        EXPECT_EQ(downloads.load(), c.downloads) << name;
        EXPECT_EQ(phases.seen, c.phases) << name;
        // Fills in the work folder's path for the absolute-path case, whose log line names the
        // refused entry.
        std::string want_log = c.log;
        if (auto p = want_log.find('@'); p != std::string::npos) want_log.replace(p, 1, at);
        if (!want_log.empty()) {
            EXPECT_TRUE(logs.has(want_log)) << name << "\n" << logs.text();
        }
        // The rest of this line is the exception's own text, so only its fixed start is looked
        // for.
        if (name == "a connection cut mid-body") {
            EXPECT_NE(logs.text().find("WARNING update check/stage failed: "), std::string::npos) << name << "\n" << logs.text();
        }
        // Read as the running 3.17.0 would read it, so this also covers the payload's place in the
        // stage and its presence on disk.
        const auto staged = _read_staged_update(scene.env.paths, "3.17.0");
        EXPECT_EQ(staged.has_value(), c.staged) << name << "\n" << logs.text();
        if (!c.staged) {
            // A refused archive must not leave a half-unpacked stage behind either.
            EXPECT_FALSE(fs::exists(scene.env.paths.update_stage)) << name;
        }
        // No download is left behind, nothing lands outside, and the
        // installed build is as it was.
        EXPECT_TRUE(scene.dir.list("tmp").empty()) << name;
        // Would list "outside" if the absolute path or the symlink had been followed.
        EXPECT_TRUE(work.list().empty()) << name;
        EXPECT_EQ(install_tree(scene.install), installed_before) << name;
        // The same four top-level names the scene began with, so nothing was unpacked next to
        // them.
        EXPECT_EQ(scene.dir.list(), (std::vector<std::string>{"home", "opt", "root", "tmp"})) << name;
    }
}

// Runs the whole path against the reference server: it signs and publishes a build, and the check
// fetches and stages it. The cases share one scene and build on each other, so their order
// matters: refused without a key, staged with it, then left alone because it is staged.
TEST(UpdateCheckDevserver, StagesAPublishedSignedBuild) {
    DevServer server;
    // The command's output ends in a line break, which must not become part of the key text.
    const std::string pubkey = [&] {
        std::string k = server.admin({"release-key"});
        while (!k.empty() && (k.back() == '\n' || k.back() == '\r')) k.pop_back();
        return k;
    }();
    // `pubkey` is only the starting value; each case sets its own key below.
    testing::UpdateScene scene(server.url(), server.user_token(), pubkey);
    // Kept in the scene's top folder rather than in "tmp", which has to be empty after each check.
    const auto artefact = scene.dir.path() / "lumenvale-3.18.0.tar.gz";
    testing::write_test_archive(artefact, TestArchiveFormat::TarGz, GOOD_BUILD);
    server.admin({"publish-release", "--platform", "linux", "--version", "3.18.0", "--file", artefact.string()});

    struct Case {
        const char* name;
        std::string key;
        std::vector<std::string> phases;
        const char* log;
        bool staged;
    } cases[] = {
        {"no key configured: refused after the download", "", {"checking", "downloading 3.18.0", "verifying 3.18.0"},
         "ERROR update: signature missing or invalid \u2014 refusing to stage", false},
        {"the server's key", pubkey, {"checking", "downloading 3.18.0", "verifying 3.18.0"},
         "WARNING update(linux): v3.18.0 downloaded and ready to install", true},
        {"staged already: nothing more", pubkey, {"checking"}, "", true},
    };
    // An empty configured key falls back to this variable, so a value from the developer's shell
    // could make the no-key case pass verification.
    ScopedEnv no_env_key("LUMVALE_UPDATE_PUBKEY", nullptr);
    for (const auto& c : cases) {
        scene.env.settings.pubkey = c.key;
        testing::LogCapture logs;
        Phases phases;
        end_applying();
        check_for_update(scene.env, false, phases.callback());
        EXPECT_EQ(phases.seen, c.phases) << c.name << "\n" << logs.text();
        // Tests for a non-empty text; the last case names no line.
        if (*c.log) {
            EXPECT_TRUE(logs.has(c.log)) << c.name << "\n" << logs.text();
        }
        const auto staged = _read_staged_update(scene.env.paths, "3.17.0");
        // Stops the test on a mismatch, since the next case starts from the state this one leaves.
        ASSERT_EQ(staged.has_value(), c.staged) << c.name << "\n" << logs.text();
        EXPECT_TRUE(scene.dir.list("tmp").empty()) << c.name;
        if (staged) {
            EXPECT_EQ(staged->version, "3.18.0") << c.name;
            // The archive's own top folder is kept below the stage directory.
            EXPECT_EQ(staged->payload, (scene.env.paths.update_stage / "lumenvale" / "Lumenvale").string()) << c.name;
            // Compares the content as well, to show that the published bytes are what was staged.
            EXPECT_EQ(read_bytes(staged->payload), "#!/bin/sh\necho 3.18.0\n") << c.name;
        }
    }
}

// Publishes a signed build on a server whose certificate comes from a test authority and checks
// twice, first without and then with that authority in the trusted bundle. The signature is good
// both times, so the connection's trust is what decides the outcome.
TEST(UpdateCheckDevserver, StagesOverHttpsOnlyWithTheCompanyAuthorityTrusted) {
    TestDir certs_dir;
    const TestCertificates certs = make_test_certificates(certs_dir.path());
    DevServer server({.tls = certs});
    std::string pubkey = server.admin({"release-key"});
    while (!pubkey.empty() && (pubkey.back() == '\n' || pubkey.back() == '\r')) pubkey.pop_back();
    testing::UpdateScene scene(server.url(), server.user_token(), pubkey);
    const auto artefact = scene.dir.path() / "lumenvale-3.18.0.tar.gz";
    testing::write_test_archive(artefact, TestArchiveFormat::TarGz, GOOD_BUILD);
    server.admin({"publish-release", "--platform", "linux", "--version", "3.18.0", "--file", artefact.string()});
    // Leaves the configured key as the sole source of the release key.
    ScopedEnv no_env_key("LUMVALE_UPDATE_PUBKEY", nullptr);
    // Untrusted comes first: once the trusted run has staged the build, its marker would still be
    // there and an untrusted run could no longer expect nothing.
    for (const bool trusted : {false, true}) {
        // Scoped to one pass of the loop. Each check builds its own Api, after the variable has
        // been set.
        ScopedEnv bundle("LUMVALE_CA_BUNDLE", trusted ? certs.ca_cert.c_str() : nullptr);
        testing::LogCapture logs;
        end_applying();
        check_for_update(scene.env, false, {});
        const auto staged = _read_staged_update(scene.env.paths, "3.17.0");
        EXPECT_EQ(staged.has_value(), trusted) << "trusted=" << trusted << "\n" << logs.text();
        EXPECT_TRUE(scene.dir.list("tmp").empty()) << "trusted=" << trusted;
    }
}

TEST(UpdateCheckDevserver, RefusesAnUnsignedPublishedBuild) {
    DevServer server;
    // A key unrelated to the server's will do, because an unsigned entry is refused before any
    // signature is looked at.
    testing::UpdateScene scene(server.url(), server.user_token(), testing::TestReleaseKey().public_b64());
    const auto artefact = scene.dir.path() / "lumenvale.tar.gz";
    testing::write_test_archive(artefact, TestArchiveFormat::TarGz, GOOD_BUILD);
    // Version 3.19.0 is newer than the running 3.17.0, so the missing signature is the reason for
    // the refusal and not the version.
    server.admin({"publish-release", "--platform", "linux", "--version", "3.19.0", "--file", artefact.string(), "--unsigned"});
    testing::LogCapture logs;
    end_applying();
    // Forced, which shows that a check the user asks for does not get past the signature rule.
    check_for_update(scene.env, true);
    EXPECT_TRUE(logs.has("ERROR update: refusing unsigned catalog entry for v3.19.0")) << logs.text();
    EXPECT_FALSE(_read_staged_update(scene.env.paths, "3.17.0"));
}

// Two processes check at once: the one holding the staging lock stages; the
// other finds it held and reports "busy" without downloading.
TEST(UpdateCheckDevserver, TwoProcessesOneStages) {
    DevServer server;
    std::string pubkey = server.admin({"release-key"});
    while (!pubkey.empty() && pubkey.back() == '\n') pubkey.pop_back();
    testing::UpdateScene scene(server.url(), server.user_token(), pubkey);
    const auto artefact = scene.dir.path() / "lumenvale.tar.gz";
    testing::write_test_archive(artefact, TestArchiveFormat::TarGz, GOOD_BUILD);
    server.admin({"publish-release", "--platform", "linux", "--version", "3.18.0", "--file", artefact.string()});

    int holding[2], go[2];
    ASSERT_EQ(::pipe(holding), 0);
    ASSERT_EQ(::pipe(go), 0);
    // Both processes get the same scene, and with it the same lock file and marker path.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child holds the lock from "downloading" on until the parent
        // has checked.
        bool staged = false;
        end_applying();
        // "downloading" is reported after the lock is taken and before the download begins.
        // Blocking inside the callback therefore keeps the lock held for as long as the parent
        // needs.
        check_for_update(scene.env, false, [&](const std::string& phase, const std::string&) {
            if (phase != "downloading") return;
            char b = 'h';
            (void)!::write(holding[1], &b, 1);
            (void)!::read(go[0], &b, 1);
        });
        // Reports the result through the exit status, 0 for staged and 3 for not. Leaving with
        // _exit skips the destructors of the inherited server and scene, which the parent still
        // uses.
        staged = _read_staged_update(scene.env.paths, "3.17.0").has_value();
        ::_exit(staged ? 0 : 3);
    }
    char b = 0;
    // Blocks until the child is inside its callback; from here on the lock is known to be held.
    ASSERT_EQ(::read(holding[0], &b, 1), 1) << "the child never reached its download";
    testing::LogCapture logs;
    Phases phases;
    end_applying();
    // No marker exists yet, so this check is not stopped by the staged build and gets as far as
    // the lock.
    check_for_update(scene.env, false, phases.callback());
    EXPECT_EQ(phases.seen, (std::vector<std::string>{"checking", "busy 3.18.0"})) << logs.text();
    // Together with the phases this shows that the parent gave up before its own download.
    EXPECT_EQ(logs.text().find("downloading in background"), std::string::npos) << logs.text();
    EXPECT_FALSE(_read_staged_update(scene.env.paths, "3.17.0")) << "nothing staged while the child downloads";
    // Lets the child return from its callback and go on to download and stage.
    ASSERT_EQ(::write(go[1], &b, 1), 1);
    int status = 0;
    // Waits for the child to end before the marker is read, as it is written near the end of the
    // child's check.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child staged the build";
    const auto staged = _read_staged_update(scene.env.paths, "3.17.0");
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->version, "3.18.0");
    // Released at the end of the child's check: this process may stage later.
    EXPECT_TRUE(UpdateLockHold(scene.env.paths.update_lock).held());
    for (int fd : {holding[0], holding[1], go[0], go[1]}) ::close(fd);
}

}  // namespace
}  // namespace lumvale

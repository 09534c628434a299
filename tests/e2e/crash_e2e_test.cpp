// A pass killed with SIGKILL at a chosen step (LUMVALE_KILL_AT, see
// engine/kill_point.h), or the server killed in the middle of an upload:
// after a re-run everything converges to exactly what an undisturbed run
// gives, no version is lost, no temporary file stays behind, and the crash
// creates no conflict copy of its own — not even on the next edit.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include "base/json_file.h"
#include "engine/api.h"
#include "engine/paths.h"
#include "tests/e2e/client_device.h"
#include "tests/e2e/version_ledger.h"
#include "tests/support/tree_snapshot.h"

namespace fs = std::filesystem;
using namespace lumvale;
using nlohmann::json;

namespace {

constexpr int KILLED = 128 + SIGKILL;
constexpr int MAX_SETTLE_SWEEPS = 6;

void put(const fs::path& p, const std::string& body) {
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << body;
    if (!f.flush()) throw std::runtime_error("cannot write " + p.string());
}

// Deterministic bytes, so the run with a crash and the run without one move
// the same versions.
std::string body(const std::string& tag, std::size_t size = 0) {
    std::string s = tag + "\n";
    while (s.size() < size) s += tag + " " + std::to_string(s.size()) + "\n";
    return s;
}

// Two computers of the same user on a fresh server; the administrator keeps
// a read-only folder for the user.
struct Cluster {
    DevServer server;
    Api admin{json{{"server", server.url()}, {"token", server.admin_token()}}};
    std::unique_ptr<ClientDevice> a, b;
    VersionLedger ledger{server.data_dir() / "blobs"};
    TestDir scratch;

    Cluster() {
        server.admin({"grant", "--email", DevServer::USER_EMAIL, "--path", "Shared", "--level", "ro"});
        for (int i = 0; i < 3; ++i) server_put("Shared/s" + std::to_string(i) + ".txt", body("shared " + std::to_string(i)));
        a = std::make_unique<ClientDevice>(server, "pc-a");
        b = std::make_unique<ClientDevice>(server, "pc-b");
    }
    void server_put(const std::string& rel, const std::string& content) {
        put(scratch.path() / "src", content);
        admin.upload(rel, scratch.path() / "src");
    }
    std::vector<fs::path> roots() const { return {a->root(), b->root()}; }
    void sync_ok(const ClientDevice& d) {
        ProcessResult r = d.sync();
        ASSERT_EQ(r.status, 0) << d.name() << ": " << describe(r);
    }
    // Both sync until a whole sweep plans nothing.
    void settle() {
        for (int sweep = 0; sweep < MAX_SETTLE_SWEEPS; ++sweep) {
            bool quiet = true;
            for (const ClientDevice* d : {a.get(), b.get()}) {
                ProcessResult r = d->sync();
                ASSERT_EQ(r.status, 0) << d->name() << ": " << describe(r);
                quiet = quiet && planned_nothing(r);
            }
            if (quiet) return;
        }
        FAIL() << "still changing after " << MAX_SETTLE_SWEEPS << " sweeps";
    }
};

// One starting situation: `prepare` brings both computers to the moment
// before the pass under test; `victim` is the computer whose pass is killed;
// `follow_up` edits afterwards (on the victim) the files the pass handled.
struct Scenario {
    std::string name;
    std::function<void(Cluster&)> prepare;
    bool victim_is_b = false;
    std::vector<std::string> follow_up;
};

void base_files(Cluster& c) {
    for (int i = 0; i < 4; ++i) put(c.a->path("Team/f" + std::to_string(i) + ".txt"), body("base " + std::to_string(i), 200));
    c.sync_ok(*c.a);
    c.sync_ok(*c.b);
}

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> all = {
        {"upload",
         [](Cluster& c) {
             base_files(c);
             put(c.a->path("Team/f0.txt"), body("big edit", 3 * CHUNK / 2));
             put(c.a->path("Team/f1.txt"), body("same size", 200).substr(0, fs::file_size(c.a->path("Team/f1.txt"))));
             for (int i = 0; i < 3; ++i) put(c.a->path("Team/n" + std::to_string(i) + ".txt"), body("new " + std::to_string(i)));
         },
         false,
         {"Team/f0.txt", "Team/f1.txt", "Team/n0.txt", "Team/n1.txt", "Team/n2.txt"}},
        {"download",
         [](Cluster& c) {
             base_files(c);
             put(c.a->path("Team/f0.txt"), body("edit on a", 5000));
             fs::remove(c.a->path("Team/f3.txt"));
             for (int i = 0; i < 4; ++i) put(c.a->path("Proj/d" + std::to_string(i) + ".txt"), body("down " + std::to_string(i)));
             c.sync_ok(*c.a);
         },
         true,
         {"Team/f0.txt", "Proj/d0.txt", "Proj/d1.txt"}},
        {"conflict",
         [](Cluster& c) {
             base_files(c);
             for (int i = 0; i < 3; ++i) put(c.a->path("Team/f" + std::to_string(i) + ".txt"), body("a edit " + std::to_string(i)));
             c.sync_ok(*c.a);
             for (int i = 0; i < 3; ++i) put(c.b->path("Team/f" + std::to_string(i) + ".txt"), body("b edit " + std::to_string(i), 3000));
         },
         true,
         {"Team/f0.txt", "Team/f1.txt", "Team/f2.txt"}},
        {"rename",
         [](Cluster& c) {
             base_files(c);
             fs::rename(c.a->path("Team/f0.txt"), c.a->path("Team/g0.txt"));
             fs::create_directories(c.a->path("Proj/Sub"));
             fs::rename(c.a->path("Team/f1.txt"), c.a->path("Proj/f1.txt"));
             fs::rename(c.a->path("Team/f2.txt"), c.a->path("Proj/Sub/h2.txt"));
         },
         false,
         {"Team/g0.txt", "Proj/f1.txt", "Proj/Sub/h2.txt"}},
        {"readonly",
         [](Cluster& c) {
             c.sync_ok(*c.a);
             put(c.a->path("Shared/s0.txt"), body("edit where read-only 0"));
             put(c.a->path("Shared/s1.txt"), body("edit where read-only 1", 4000));
             fs::remove(c.a->path("Shared/s2.txt"));
         },
         false,
         {}},
    };
    return all;
}

const Scenario& scenario(const std::string& name) {
    for (const auto& s : scenarios()) {
        if (s.name == name) return s;
    }
    throw std::invalid_argument(name);
}

using Outcome = std::vector<std::pair<std::string, std::string>>;  // masked path, sha: conflict copies counted

Outcome outcome(const fs::path& root) {
    Outcome out;
    std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{6})");
    for (const auto& [rel, sha] : tree_snapshot(root, TreeValue::sha256, Stamps::keep)) {
        out.emplace_back(std::regex_replace(rel, stamp, "STAMP"), sha);
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct Result {
    Outcome a, b;
    bool killed = false;
};

// Prepares the scenario, runs the victim's pass (killed at `kill_at` when
// given), re-runs until both computers agree, then edits the follow-up files
// on the victim and settles again.
Result run(const Scenario& s, const std::string& kill_at, int workers) {
    Cluster c;
    s.prepare(c);
    Result res;
    if (::testing::Test::HasFatalFailure()) return res;
    ClientDevice& victim = s.victim_is_b ? *c.b : *c.a;
    for (const auto& root : c.roots()) c.ledger.note(root);

    Env env = {{"LUMVALE_SYNC_WORKERS", std::to_string(workers)}};
    if (!kill_at.empty()) env["LUMVALE_KILL_AT"] = kill_at;
    ProcessResult first = victim.sync(env);
    res.killed = first.status == KILLED;
    if (!kill_at.empty()) {
        EXPECT_TRUE(res.killed) << "the kill point was never reached: " << describe(first);
    } else {
        EXPECT_EQ(first.status, 0) << describe(first);
    }
    c.settle();
    EXPECT_EQ(c.ledger.missing(c.roots()), std::vector<std::string>{}) << "versions lost";
    for (const auto& root : c.roots()) {
        EXPECT_EQ(stray_temporaries(root), std::vector<std::string>{}) << root;
        EXPECT_NO_THROW(read_json_file(root / ".lumvale/state.json"));
    }
    for (const auto& rel : s.follow_up) put(victim.path(rel), body("follow-up " + rel, 700));
    c.settle();
    for (const ClientDevice* d : {c.a.get(), c.b.get()}) {
        EXPECT_EQ(d->state().value("last_ok", false), true) << d->name() << ": " << d->state().dump();
    }
    res.a = outcome(c.a->root());
    res.b = outcome(c.b->root());
    return res;
}

struct KillCase {
    std::string point;  // "<name>#<n>"
    int workers;
};

// The kill points of each scenario: every step of each kind of action, with
// one worker (the n-th hit is the n-th action in plan order) and, for the
// first hit, four workers at once. A pass that moves files writes
// state.json twice: its start mark before the transfers, then its end.
std::vector<KillCase> kill_cases(const std::string& scenario) {
    static const std::map<std::string, std::vector<std::pair<std::string, int>>> POINTS = {
        {"upload", {{"upload:sending", 3}, {"upload:answered", 5}, {"write:.state", 2}, {"write:.events", 1}}},
        {"download", {{"download:written", 5}, {"delete_local:removed", 1}, {"write:.events", 1}}},
        {"conflict", {{"conflict:moved-aside", 3}, {"download:written", 3}, {"write:.state", 2}}},
        {"rename", {{"upload:answered", 3}, {"delete_remote:answered", 3}, {"write:.state", 2}}},
        {"readonly", {{"ro_localchange:moved-aside", 2}, {"download:written", 3}}},
    };
    std::vector<KillCase> out;
    for (const auto& [point, hits] : POINTS.at(scenario)) {
        for (int n = 1; n <= hits; ++n) {
            out.push_back({point + "#" + std::to_string(n), 1});
            if (n == 1) out.push_back({point + "#1", 4});
        }
    }
    return out;
}

class KilledPass : public ::testing::TestWithParam<std::string> {};

TEST_P(KilledPass, EveryRerunConvergesLikeAnUndisturbedRun) {
    const Scenario& s = scenario(GetParam());
    const Result ref = run(s, "", 1);
    ASSERT_FALSE(HasFailure()) << "the undisturbed run already fails";
    int points = 0;
    for (const KillCase& k : kill_cases(s.name)) {
        SCOPED_TRACE("kill point " + k.point + " in the " + s.name + " pass, " + std::to_string(k.workers) +
                     " worker(s)");
        Result got = run(s, k.point, k.workers);
        EXPECT_EQ(got.a, ref.a) << "pc-a ends differently after the crash";
        EXPECT_EQ(got.b, ref.b) << "pc-b ends differently after the crash";
        points += got.killed ? 1 : 0;
    }
    std::printf("%s: %d kill points\n", s.name.c_str(), points);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, KilledPass,
                         ::testing::Values("upload", "download", "conflict", "rename", "readonly"));

std::map<std::string, std::string> only_team(const std::map<std::string, std::string>& tree) {
    std::map<std::string, std::string> out;
    for (const auto& [rel, sha] : tree) {
        if (rel.rfind("Team/", 0) == 0) out.emplace(rel, sha);
    }
    return out;
}

std::size_t files_below(const fs::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file()) ++n;
    }
    return n;
}

// The server dies while the n-th of four slowed uploads streams in; after a
// restart on the same data the computers converge on every file.
TEST(KilledServer, UploadsCutByAServerCrashEndOnTheServerAfterARestart) {
    constexpr int FILES = 4;
    // The limiter lets a burst through at first, so the second upload is
    // often over before it can be caught; the others stream for a while.
    for (int victim : {1, 3, 4}) {
        SCOPED_TRACE("server killed during upload " + std::to_string(victim) + " (or a later one) of " +
                     std::to_string(FILES));
        Cluster c;
        c.sync_ok(*c.a);
        std::map<std::string, std::string> expected;
        for (int i = 0; i < FILES; ++i) {
            std::string rel = "Team/big" + std::to_string(i) + ".bin";
            put(c.a->path(rel), body(rel, CHUNK + CHUNK / 2));
            expected[rel] = sha256_file(c.a->path(rel));
        }
        c.ledger.note(c.a->root());
        const fs::path blobs = c.server.data_dir() / "blobs", tmp = c.server.data_dir() / "tmp";
        const std::size_t stored_before = files_below(blobs);
        pid_t pass = c.a->start_sync({{"LUMVALE_BW_UP_LIMIT_KBPS", "2048"}, {"LUMVALE_SYNC_WORKERS", "1"}});
        // Wait (bounded) until an upload, at the earliest the victim-th, is
        // half-way into the server's tmp folder.
        bool caught = false;
        for (int tries = 0; tries < 3000 && !caught; ++tries) {
            std::size_t stored = files_below(blobs) - stored_before, streaming = files_below(tmp);
            caught = stored >= static_cast<std::size_t>(victim - 1) && streaming > 0;
            if (!caught) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(caught) << "no upload from the " << victim << "th on seen streaming in";
        c.server.kill();
        ProcessResult cut = c.a->wait_pass(pass);
        EXPECT_LT(cut.status, 128) << "the client itself crashed: " << describe(cut);
        c.server.restart();
        c.settle();
        std::map<std::string, std::string> live;
        for (const auto& e : c.admin.manifest_records().files) {
            if (!e.deleted && e.path.rfind("Team/", 0) == 0) live[e.path] = e.sha256.hex();
        }
        EXPECT_EQ(live, expected);
        EXPECT_EQ(only_team(tree_snapshot(c.b->root(), TreeValue::sha256)), expected);
        EXPECT_EQ(c.ledger.missing(c.roots()), std::vector<std::string>{});
        for (const auto& root : c.roots()) EXPECT_EQ(stray_temporaries(root), std::vector<std::string>{});
        EXPECT_EQ(c.a->state().value("last_ok", false), true);
    }
}

}  // namespace

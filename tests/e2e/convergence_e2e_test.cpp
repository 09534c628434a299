// Three computers and the reference server under random edits: whatever the
// users do and in whatever order the computers sync, no version is lost, no
// temporary file stays behind, and once every computer has synced until it
// has nothing left to do, all of them hold what the server holds. Now and
// then a computer cannot see into one of its folders (made unreadable, or
// swapped for a link to the same files elsewhere): its passes must leave
// everything below it alone on both sides until the folder is back.
//
// The run is driven by one seed: LUMVALE_SEED=<n> replays a run exactly
// (the seeds CI runs are listed below; `make soak` runs random ones until
// stopped). LUMVALE_ROUNDS sets the number of rounds. LUMVALE_WATCH=1 gives
// every computer the app's local change watch: after each round's edits,
// the passes it asks for run (and are checked like the others) before the
// round's own passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include <unistd.h>

#include "base/errors.h"
#include "base/json_file.h"
#include "engine/api.h"
#include "engine/paths.h"
#include "tests/e2e/client_device.h"
#include "tests/e2e/device_watch.h"
#include "tests/e2e/version_ledger.h"
#include "tests/support/tree_snapshot.h"

namespace fs = std::filesystem;
using namespace lumvale;
using nlohmann::json;

namespace {

constexpr std::uint64_t CI_SEEDS[] = {1, 2, 3, 4};
constexpr int DEFAULT_ROUNDS = 24;
constexpr int MAX_QUIET_SWEEPS = 8;

// The user may write in these, read only "Shared" and not see "Secret".
const std::vector<std::string> RW_FOLDERS = {"Team", "Team/Sub", "Proj", "Proj/Deep/Er", "\xc3\x89quipe"};
const std::string RO_FOLDER = "Shared";
const std::string HIDDEN_FOLDER = "Secret";
const std::vector<std::string> NAMES = {"a.txt", "b.bin", "notes.md", "r\xc3\xa9sum\xc3\xa9.doc", "data.csv",
                                        "empty"};

std::string top_folder(const std::string& rel) {
    auto slash = rel.find('/');
    return slash == std::string::npos ? "" : rel.substr(0, slash);
}
bool in_ro(const std::string& rel) { return top_folder(rel) == RO_FOLDER; }
// What the user's computers must leave alone: the invisible folder and
// files lying loose in the root.
bool in_hidden(const std::string& rel) {
    std::string top = top_folder(rel);
    return top.empty() || top == HIDDEN_FOLDER;
}
bool in_rw(const std::string& rel) { return !in_ro(rel) && !in_hidden(rel); }

template <class Pred>
std::map<std::string, std::string> only(const std::map<std::string, std::string>& m, Pred keep) {
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : m) {
        if (keep(k)) out.emplace(k, v);
    }
    return out;
}

// Written in place, as an editor without safe saving does.
void write_file_text(const fs::path& p, const std::string& body) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << body;
    if (!f.flush()) throw std::runtime_error("cannot write " + p.string());
}

std::vector<std::uint64_t> seeds() {
    if (const char* s = std::getenv("LUMVALE_SEED")) return {std::strtoull(s, nullptr, 10)};
    return {std::begin(CI_SEEDS), std::end(CI_SEEDS)};
}

bool watching() {
    const char* s = std::getenv("LUMVALE_WATCH");
    return s && std::string(s) == "1";
}

int rounds() {
    const char* s = std::getenv("LUMVALE_ROUNDS");
    return s ? std::max(1, std::atoi(s)) : DEFAULT_ROUNDS;
}

class RandomEdits : public ::testing::TestWithParam<std::uint64_t> {
protected:
    void SetUp() override {
        rng_.seed(GetParam());
        server_ = std::make_unique<DevServer>();
        server_->admin({"grant", "--email", DevServer::USER_EMAIL, "--path", RO_FOLDER, "--level", "ro"});
        server_->admin({"grant", "--email", DevServer::USER_EMAIL, "--path", HIDDEN_FOLDER, "--level", "none"});
        admin_ = std::make_unique<Api>(json{{"server", server_->url()}, {"token", server_->admin_token()}});
        ledger_ = std::make_unique<VersionLedger>(server_->data_dir() / "blobs");
        for (const char* name : {"pc-a", "pc-b", "pc-c"}) {
            devices_.push_back(std::make_unique<ClientDevice>(*server_, name));
            devices_.back()->honour_file_modes();
        }
        // What the administrator keeps where the user may only read or not look.
        for (const auto& folder : {RO_FOLDER, RO_FOLDER + "/Sub", HIDDEN_FOLDER}) {
            for (int i = 0; i < 2; ++i) server_write(folder + "/" + pick(NAMES));
        }
        if (watching()) {
            for (auto& dp : devices_) {
                ClientDevice& d = *dp;
                auto hidden = std::make_shared<std::map<std::string, std::string>>();
                watches_.push_back(std::make_unique<DeviceWatch>(
                    d,
                    [this, &d, hidden] {
                        *hidden = hidden_view(d);
                        ledger_->note(d.root());
                    },
                    [this, &d, hidden](const ProcessResult& r) {
                        history_.push_back(d.name() + ": pass asked for by its change watch");
                        check_after_pass(d, r, *hidden);
                    }));
            }
        }
    }

    void TearDown() override {
        if (!watches_.empty()) {
            int passes = 0;
            for (const auto& w : watches_) passes += w->passes();
            std::printf("change watches asked for %d passes\n", passes);
        }
    }

    // The passes the computers' change watches ask for, each run to the end.
    void settle_watches() {
        for (std::size_t i = 0; i < watches_.size(); ++i)
            EXPECT_TRUE(watches_[i]->settle(120)) << device(i).name() << ": its change watch never settled";
    }

    std::string replay() const {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return "replay: LUMVALE_SEED=" + std::to_string(GetParam()) + " LUMVALE_ROUNDS=" + std::to_string(rounds()) +
               " " + std::string(LUMVALE_BUILD_DIR) + "/tests/e2e/lumvale_e2e_tests --gtest_filter='" +
               info->test_suite_name() + "." + info->name() + "'";
    }

    // ---- randomness
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    template <class T>
    const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }
    std::string bytes(std::size_t n) {
        std::string s(n, '\0');
        for (auto& c : s) c = static_cast<char>(below(256));
        return s;
    }
    std::size_t random_size() {
        double r = std::uniform_real_distribution<double>(0, 1)(rng_);
        if (r < 0.05) return 0;
        if (r < 0.35) return 1 + below(64);
        if (r < 0.85) return 100 + below(4000);
        if (r < 0.97) return 10000 + below(90000);
        return CHUNK - 2 + below(5);  // around the block size of hashing and streaming
    }

    // ---- what a user does on one computer
    ClientDevice& device(std::size_t i) { return *devices_[i]; }
    std::vector<fs::path> roots() const {
        std::vector<fs::path> out;
        for (const auto& d : devices_) out.push_back(d->root());
        out.push_back(stash_.path());  // folders swapped for links really are there
        return out;
    }
    std::map<std::string, std::string> files(const ClientDevice& d) const {
        return tree_snapshot(d.root(), TreeValue::sha256, Stamps::keep);
    }
    template <class Pred>
    std::optional<std::string> random_file(const ClientDevice& d, Pred where) {
        std::vector<std::string> all;
        for (const auto& [rel, sha] : files(d)) {
            if (where(rel) && reachable(d, rel)) all.push_back(rel);
        }
        if (all.empty()) return std::nullopt;
        return pick(all);
    }
    bool held_anywhere(const std::string& sha) const {
        for (const auto& d : devices_) {
            for (const auto& [rel, s] : files(*d)) {
                if (s == sha) return true;
            }
        }
        return false;
    }
    // The user overwrites or deletes a version: unless another copy of it
    // exists, nobody owes it to him any more.
    void user_destroys(const std::string& sha) {
        if (!held_anywhere(sha)) ledger_->discarded(sha);
    }
    void write(ClientDevice& d, const std::string& rel, const std::string& body) {
        if (!reachable(d, rel)) return;
        fs::path p = d.path(rel);
        std::optional<std::string> before;
        if (fs::is_regular_file(p)) before = sha256_file(p);
        fs::create_directories(p.parent_path());
        write_file_text(p, body);
        if (before) user_destroys(*before);
        note(d, "write " + quote(rel) + " (" + std::to_string(body.size()) + " bytes)");
    }
    void remove(ClientDevice& d, const std::string& rel) {
        if (!reachable(d, rel)) return;
        std::string sha = sha256_file(d.path(rel));
        fs::remove(d.path(rel));
        user_destroys(sha);
        note(d, "delete " + quote(rel));
    }
    void rename(ClientDevice& d, const std::string& from, const std::string& to) {
        if (fs::exists(d.path(to)) || !reachable(d, from) || !reachable(d, to)) return;
        fs::create_directories(d.path(to).parent_path());
        fs::rename(d.path(from), d.path(to));
        note(d, "rename " + quote(from) + " -> " + quote(to));
    }
    void note(const ClientDevice& d, const std::string& what) { history_.push_back(d.name() + ": " + what); }
    static std::string quote(const std::string& s) { return "'" + s + "'"; }

    std::string new_rw_path() { return pick(RW_FOLDERS) + "/" + pick(NAMES); }

    // ---- folders a computer cannot see into
    struct UnseenFolder {
        const ClientDevice* device;
        std::string folder;
        fs::path real;                              // where its files are: itself, or the link's target
        bool link;
        std::map<std::string, std::string> files;  // what it held when it became unseen
    };
    static bool within(const std::string& rel, const std::string& folder) {
        return rel == folder || rel.rfind(folder + "/", 0) == 0;
    }
    // The user works elsewhere meanwhile: nothing of his lands in or below
    // such a folder, so whatever changes there was the client's doing.
    bool reachable(const ClientDevice& d, const std::string& rel) const {
        for (const auto& u : unseen_) {
            if (u.device == &d && within(rel, u.folder)) return false;
        }
        return true;
    }
    void make_unseen(ClientDevice& d) {
        std::vector<std::string> candidates;
        for (const auto& f : RW_FOLDERS) {
            bool related = std::any_of(unseen_.begin(), unseen_.end(), [&](const UnseenFolder& u) {
                return u.device == &d && (within(f, u.folder) || within(u.folder, f));
            });
            if (!related && fs::is_directory(fs::symlink_status(d.path(f)))) candidates.push_back(f);
        }
        if (candidates.empty()) return;
        // The test's own walks of the roots read unreadable folders only as
        // root (as CI runs); otherwise the folder becomes a link.
        UnseenFolder u{&d, pick(candidates), {}, ::geteuid() != 0 || chance(0.5), {}};
        if (u.link) {
            u.real = stash_.path() / (d.name() + "-" + std::to_string(history_.size()));
            fs::rename(d.path(u.folder), u.real);
            fs::create_directory_symlink(u.real, d.path(u.folder));
        } else {
            u.real = d.path(u.folder);
            fs::permissions(u.real, fs::perms::none);
        }
        u.files = tree_snapshot(u.real, TreeValue::sha256, Stamps::keep);
        note(d, (u.link ? "swap for a link " : "make unreadable ") + quote(u.folder));
        ++(u.link ? links_made_ : unreadable_made_);
        unseen_.push_back(std::move(u));
    }
    void make_seen(std::size_t i) {
        UnseenFolder u = std::move(unseen_[i]);
        unseen_.erase(unseen_.begin() + static_cast<std::ptrdiff_t>(i));
        const ClientDevice& d = *u.device;
        if (u.link) {
            fs::remove(d.path(u.folder));
            fs::rename(u.real, d.path(u.folder));
        } else {
            fs::permissions(u.real, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        }
        note(d, "folder back: " + quote(u.folder));
    }
    // Nothing below an unseen folder changed on disk, and the pass deleted
    // nothing below it on the server.
    void check_unseen_untouched(const ClientDevice& d, const ProcessResult& r) const {
        for (const auto& u : unseen_) {
            if (u.device != &d) continue;
            EXPECT_EQ(tree_snapshot(u.real, TreeValue::sha256, Stamps::keep), u.files)
                << d.name() << " changed files below " << u.folder << ", which it cannot see into";
            EXPECT_EQ(r.out.find("(server) " + u.folder + "/"), std::string::npos)
                << d.name() << " deleted on the server below " << u.folder << ": " << describe(r);
        }
    }

    void server_write(const std::string& rel) {
        fs::path src = scratch_.path() / "upload";
        write_file_text(src, bytes(random_size()));
        std::optional<std::string> expected;
        for (const auto& e : admin_->manifest_records().files) {
            if (e.path == rel && !e.deleted) expected = e.sha256.hex();
        }
        admin_->upload(rel, src, nullptr, nullptr, expected);
        history_.push_back("server: write " + quote(rel));
    }

    void random_operation() {
        ClientDevice& d = device(below(devices_.size()));
        switch (below(14)) {
            case 0:
            case 1:  // a new file, or a whole new version of one
                write(d, new_rw_path(), bytes(random_size()));
                break;
            case 2:  // an edit that keeps the size
                if (auto rel = random_file(d, in_rw)) {
                    auto size = fs::file_size(d.path(*rel));
                    write(d, *rel, bytes(size == 0 ? 1 : size));
                }
                break;
            case 3:  // an edit that changes the size
                if (auto rel = random_file(d, in_rw)) write(d, *rel, bytes(random_size()));
                break;
            case 4:
                if (auto rel = random_file(d, in_rw)) remove(d, *rel);
                break;
            case 5:  // rename in place or move to another folder (now and then out of reach)
                if (auto rel = random_file(d, in_rw)) {
                    std::string folder = chance(0.5) ? fs::path(*rel).parent_path().generic_string()
                                                     : (chance(0.15) ? RO_FOLDER : pick(RW_FOLDERS));
                    rename(d, *rel, folder + "/" + pick(NAMES));
                }
                break;
            case 6:  // folders made and removed, files and all
                if (chance(0.5)) {
                    std::string folder = pick(RW_FOLDERS) + "/New" + std::to_string(below(3));
                    if (!reachable(d, folder)) break;
                    fs::create_directories(d.path(folder));
                    note(d, "mkdir " + quote(folder));
                } else {
                    std::string folder = pick(RW_FOLDERS);
                    if (!fs::is_directory(fs::symlink_status(d.path(folder)))) break;
                    bool holds_unseen = std::any_of(unseen_.begin(), unseen_.end(), [&](const UnseenFolder& u) {
                        return u.device == &d && (within(u.folder, folder) || within(folder, u.folder));
                    });
                    if (holds_unseen) break;
                    for (const auto& [rel, sha] : files(d)) {
                        if (rel.rfind(folder + "/", 0) == 0) remove(d, rel);
                    }
                    fs::remove_all(d.path(folder));
                    note(d, "rmdir " + quote(folder));
                }
                break;
            case 7: {  // the same file edited on two computers between passes
                ClientDevice& other = device(below(devices_.size()));
                if (auto rel = random_file(d, in_rw);
                    rel && &other != &d && reachable(other, *rel) && fs::exists(other.path(*rel))) {
                    write(d, *rel, bytes(random_size()));
                    write(other, *rel, bytes(random_size()));
                }
                break;
            }
            case 8:  // edits where the user may only read
                if (auto rel = random_file(d, in_ro); rel && chance(0.7)) {
                    if (chance(0.6)) {
                        write(d, *rel, bytes(random_size()));
                    } else {
                        remove(d, *rel);
                    }
                } else {
                    write(d, RO_FOLDER + "/" + pick(NAMES), bytes(random_size()));
                }
                break;
            case 9:  // files nobody else may see
                write(d, chance(0.7) ? HIDDEN_FOLDER + "/" + pick(NAMES) : "loose-" + pick(NAMES),
                      bytes(random_size()));
                break;
            case 10: {  // the administrator changes the server meanwhile
                std::string folder = pick(std::vector<std::string>{RO_FOLDER, RO_FOLDER + "/Sub", HIDDEN_FOLDER,
                                                                   pick(RW_FOLDERS)});
                std::string rel = folder + "/" + pick(NAMES);
                if (chance(0.25)) {
                    try {
                        admin_->delete_file(rel);
                        history_.push_back("server: delete " + quote(rel));
                    } catch (const IoError&) {
                        // nothing there
                    }
                } else {
                    server_write(rel);
                }
                break;
            }
            case 11:  // a folder the client cannot see into, or one such folder back
                if (!unseen_.empty() && chance(0.5)) {
                    make_seen(below(unseen_.size()));
                } else {
                    make_unseen(d);
                }
                break;
            case 12:  // everything the user may delete, deleted on one computer at once
                for (const auto& [rel, sha] : files(d)) {
                    if (in_rw(rel)) remove(d, rel);
                }
                ++emptied_;
                break;
            default:  // nothing this time: a round of passes alone
                break;
        }
    }

    // ---- passes and what must hold after each
    std::map<std::string, std::string> hidden_view(const ClientDevice& d) const {
        return only(tree_snapshot(d.root(), TreeValue::content, Stamps::keep), in_hidden);
    }

    void check_after_pass(const ClientDevice& d, const ProcessResult& r,
                          const std::map<std::string, std::string>& hidden_before) {
        EXPECT_EQ(r.status, 0) << d.name() << " pass failed: " << describe(r);
        EXPECT_EQ(hidden_view(d), hidden_before) << d.name() << " touched files it may not see";
        EXPECT_EQ(stray_temporaries(d.root()), std::vector<std::string>{}) << d.name();
        EXPECT_NO_THROW(d.state()) << d.name() << ": state.json does not parse";
        check_unseen_untouched(d, r);
    }

    // Passes on some computers in random order; now and then two at once.
    std::vector<ProcessResult> sync_some(bool everyone) {
        std::vector<std::size_t> order(devices_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng_);
        if (!everyone) order.resize(1 + below(order.size()));
        std::vector<ProcessResult> results;
        for (std::size_t k = 0; k < order.size(); ++k) {
            ClientDevice& d = device(order[k]);
            if (!everyone && k + 1 < order.size() && chance(0.2)) {
                ClientDevice& e = device(order[k + 1]);
                auto hd = hidden_view(d), he = hidden_view(e);
                ledger_->note(d.root());
                ledger_->note(e.root());
                pid_t pd = d.start_sync(), pe = e.start_sync();
                ProcessResult rd = d.wait_pass(pd), re = e.wait_pass(pe);
                history_.push_back(d.name() + " + " + e.name() + ": sync at once");
                check_after_pass(d, rd, hd);
                check_after_pass(e, re, he);
                results.push_back(rd);
                results.push_back(re);
                ++k;
                continue;
            }
            auto hidden = hidden_view(d);
            ledger_->note(d.root());
            ProcessResult r = d.sync();
            history_.push_back(d.name() + ": sync");
            check_after_pass(d, r, hidden);
            results.push_back(r);
        }
        return results;
    }

    void check_versions() {
        std::vector<std::string> lost = ledger_->missing(roots());
        EXPECT_EQ(lost, std::vector<std::string>{}) << "versions neither on the server nor on any computer";
    }

    std::string recent_history() const {
        std::string out;
        std::size_t from = history_.size() > 40 ? history_.size() - 40 : 0;
        for (std::size_t i = from; i < history_.size(); ++i) out += "  " + history_[i] + "\n";
        return out;
    }

    // Everyone syncs until one whole sweep changes nothing.
    bool settle() {
        while (!unseen_.empty()) make_seen(0);
        for (int sweep = 0; sweep < MAX_QUIET_SWEEPS; ++sweep) {
            settle_watches();
            auto results = sync_some(true);
            if (std::all_of(results.begin(), results.end(), planned_nothing)) return true;
        }
        return false;
    }

    void check_converged() {
        std::map<std::string, std::string> server_files;
        Manifest man = admin_->manifest_records();
        for (const auto& e : man.files) {
            if (!e.deleted) server_files[e.path] = e.sha256.hex();
        }
        auto server_rw = only(server_files, in_rw);
        auto server_ro = only(server_files, in_ro);
        std::set<std::string> server_rw_folders;
        for (const auto& f : man.folders) {
            if (in_rw(f + "/x")) server_rw_folders.insert(f);
        }
        for (const auto& d : devices_) {
            auto mine = files(*d);
            EXPECT_EQ(only(mine, in_rw), server_rw) << d->name() << " differs from the server";
            for (const auto& [rel, sha] : server_ro) {
                EXPECT_EQ(mine.count(rel) ? mine[rel] : "(missing)", sha) << d->name() << " " << rel;
            }
            for (const auto& [rel, sha] : only(mine, in_ro)) {
                if (!server_ro.count(rel)) continue;  // the user's own files there stay local
                EXPECT_EQ(sha, server_ro[rel]) << d->name() << " " << rel;
            }
            std::set<std::string> folders;
            for (auto it = fs::recursive_directory_iterator(d->root()); it != fs::recursive_directory_iterator();
                 ++it) {
                std::string rel = fs::relative(it->path(), d->root()).generic_string();
                if (rel == ".lumvale") {
                    it.disable_recursion_pending();
                    continue;
                }
                if (it->is_directory() && in_rw(rel + "/x")) folders.insert(rel);
            }
            // A folder removed on one computer stays on the server (and on the
            // others) while deleted files' tombstones occupy it, so only this
            // direction holds: no computer keeps a folder the server lacks.
            std::vector<std::string> extra;
            std::set_difference(folders.begin(), folders.end(), server_rw_folders.begin(), server_rw_folders.end(),
                                std::back_inserter(extra));
            EXPECT_EQ(extra, std::vector<std::string>{}) << d->name() << " has folders the server lacks";
            json state = d->state();
            EXPECT_EQ(state.value("last_ok", false), true) << d->name() << ": " << state.value("last_err", "");
        }
    }

    std::mt19937_64 rng_;
    std::unique_ptr<DevServer> server_;
    std::unique_ptr<Api> admin_;
    std::unique_ptr<VersionLedger> ledger_;
    std::vector<std::unique_ptr<ClientDevice>> devices_;
    TestDir scratch_;
    std::vector<std::string> history_;
    std::vector<UnseenFolder> unseen_;
    int links_made_ = 0, unreadable_made_ = 0, emptied_ = 0;
    TestDir stash_;
    // After devices_: a watch ends before its computer.
    std::vector<std::unique_ptr<DeviceWatch>> watches_;
};

TEST_P(RandomEdits, NothingIsLostAndAllComputersConverge) {
    SCOPED_TRACE(replay());
    const int n = rounds();
    for (int round = 0; round < n; ++round) {
        int ops = 1 + static_cast<int>(below(4));
        for (int i = 0; i < ops; ++i) random_operation();
        settle_watches();
        sync_some(false);
        check_versions();
        if (HasFailure()) {
            ADD_FAILURE() << "round " << round << ", last steps:\n" << recent_history();
            return;
        }
    }
    ASSERT_TRUE(settle()) << "still changing after " << MAX_QUIET_SWEEPS << " sweeps; last steps:\n"
                          << recent_history();
    check_versions();
    check_converged();
    if (HasFailure()) ADD_FAILURE() << "last steps:\n" << recent_history();
    std::printf("seed %llu: %d rounds, %zu steps, %zu versions settled on the server, %d folders swapped for "
                "links, %d made unreadable, %d times everything deleted on one computer\n",
                static_cast<unsigned long long>(GetParam()), n, history_.size(), ledger_->settled(), links_made_,
                unreadable_made_, emptied_);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomEdits, ::testing::ValuesIn(seeds()));

}  // namespace

// Faults on this computer's side: a file the client may not read, a sync
// root it may not write, files that change while they are read or sent, a
// full disk. The client reports them, loses nothing, and converges once the
// cause is gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "engine/store.h"
#include "tests/e2e/fault_scenario.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/process.h"
#include "tests/support/unprivileged.h"

using namespace lumvale;
using namespace lumvale::scenario;
namespace fs = std::filesystem;

namespace {

constexpr uid_t NOBODY = 65534;

void chown_tree(const fs::path& root, uid_t uid) {
    ASSERT_EQ(::lchown(root.c_str(), uid, uid), 0);
    for (auto& e : fs::recursive_directory_iterator(root)) ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0);
}

// `lumvale_client sync` on root without root rights (as "nobody" when the
// suite runs as root, as CI does: root reads and writes everything).
ProcessResult sync_unprivileged(const fs::path& root) {
    if (::geteuid() == 0) chown_tree(root, NOBODY);
    TestDir out;
    fs::permissions(out.path(), fs::perms::all);
    run_unprivileged(out.path(), [&] {
        ProcessResult r = run_process({client_binary().string(), "sync", "--root", root.string()}, {}, 120);
        atomic_write(out.path() / "status", std::to_string(r.status));
        atomic_write(out.path() / "out", r.out);
        atomic_write(out.path() / "err", r.err);
        return true;
    });
    ProcessResult r;
    r.status = std::stoi(read_file_text(out.path() / "status"));
    r.out = read_file_text(out.path() / "out");
    r.err = read_file_text(out.path() / "err");
    return r;
}

void make_read_only(const fs::path& dir) {
    fs::permissions(dir, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

void make_writable(const fs::path& dir) { fs::permissions(dir, fs::perms::owner_write, fs::perm_options::add); }

}  // namespace

TEST(LocalFaultE2E, UnreadableFileFailsThePassClearlyAndLosesNothing) {
    DevServer server;
    Device dev(server.url(), token_for(server, "pc-local"));
    Device other(server.url(), token_for(server, "pc-other"));
    dev.write("Docs/secret.txt", "v1");
    dev.write("Docs/plain.txt", "plain");
    ASSERT_EQ(dev.sync(), "");
    dev.write("Docs/secret.txt", "v2, now unreadable");
    dev.write("Docs/new.txt", "new");
    fs::permissions(dev.path("Docs/secret.txt"), fs::perms::none);
    other.write("Docs/remote.txt", "from the other pc");
    ASSERT_EQ(other.sync(), "");

    Before before = snapshot(dev);
    auto server_before = server_files(server);
    ProcessResult r = sync_unprivileged(dev.dir.path());
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.err.find("Docs/secret.txt"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    EXPECT_EQ(dev.tree(), before.tree);
    EXPECT_EQ(base_hashes(dev.store), before.bases);
    EXPECT_EQ(server_files(server), server_before);
    SyncStatus st = sync_status(dev.store);
    EXPECT_FALSE(st.last_ok);

    fs::permissions(dev.path("Docs/secret.txt"), fs::perms::owner_read | fs::perms::owner_write);
    r = sync_unprivileged(dev.dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expect_converges(dev, server, "once the file is readable");
    EXPECT_EQ(dev.tree().at("Docs/secret.txt"), "v2, now unreadable");
    EXPECT_EQ(dev.tree().at("Docs/remote.txt"), "from the other pc");
}

// A folder the scan cannot see into is not a folder whose files were
// deleted: nothing below it is deleted on either side, its base records are
// kept, the pass names it, and once it is back everything converges.
TEST(LocalFaultE2E, FolderThatCannotBeSeenIntoDeletesNothing) {
    struct Case {
        const char* what;
        const char* reason;
        std::function<void(Device&, const fs::path& elsewhere)> hide, show;
    } cases[] = {
        {"unreadable folder", "(folder cannot be read: Permission denied)",
         [](Device& d, const fs::path&) { fs::permissions(d.path("Docs"), fs::perms::none); },
         [](Device& d, const fs::path&) { fs::permissions(d.path("Docs"), fs::perms::owner_all); }},
        {"folder replaced by a link", "(folder is a link to another place)",
         [](Device& d, const fs::path& elsewhere) {
             fs::rename(d.path("Docs"), elsewhere / "Docs");
             fs::create_directory_symlink(elsewhere / "Docs", d.path("Docs"));
         },
         [](Device& d, const fs::path& elsewhere) {
             fs::remove(d.path("Docs"));
             fs::rename(elsewhere / "Docs", d.path("Docs"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DevServer server;
        Device dev(server.url(), token_for(server, "pc-local"));
        dev.write("Docs/a.txt", "a");
        dev.write("Docs/sub/b.txt", "b");
        dev.write("Other/c.txt", "c");
        ASSERT_EQ(dev.sync(), "");
        Before before = snapshot(dev);
        auto server_before = server_files(server);
        TestDir elsewhere;
        fs::permissions(elsewhere.path(), fs::perms::all);
        c.hide(dev, elsewhere.path());

        for (int pass = 0; pass < 2; ++pass) {
            ProcessResult r = sync_unprivileged(dev.dir.path());
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_NE(r.out.find(std::string("Docs ") + c.reason), std::string::npos) << r.out;
        }
        EXPECT_EQ(server_files(server), server_before);
        EXPECT_EQ(base_hashes(dev.store), before.bases);
        EXPECT_FALSE(sync_status(dev.store).last_ok);

        if (::geteuid() == 0) chown_tree(dev.dir.path(), 0);
        c.show(dev, elsewhere.path());
        expect_converges(dev, server, "once the folder is back");
        EXPECT_EQ(dev.tree(), before.tree);
    }
}

TEST(LocalFaultE2E, ReadOnlySyncRootLosesNothingAndConvergesOnceWritable) {
    struct Case {
        std::string name;
        bool state_folder_too;  // the whole root, state folder included, is read-only
    };
    for (const Case& c : {Case{"whole root read-only", true}, Case{"files read-only, state writable", false}}) {
        SCOPED_TRACE(c.name);
        DevServer server;
        Device dev(server.url(), token_for(server, "pc-local"));
        Device other(server.url(), token_for(server, "pc-other"));
        dev.write("Docs/shared.txt", "v1");
        dev.write("Docs/remote-del.txt", "deleted there");
        ASSERT_EQ(dev.sync(), "");
        ASSERT_EQ(other.sync(), "");
        other.write("Docs/shared.txt", "v2 from the other pc");
        other.write("Docs/remote-new.txt", "new there");
        fs::remove(other.path("Docs/remote-del.txt"));
        ASSERT_EQ(other.sync(), "");
        dev.write("Docs/local-new.txt", "new here");

        Before before = snapshot(dev);
        // The folders refuse new names and removals; the state folder may stay writable.
        for (auto& e : fs::recursive_directory_iterator(dev.dir.path())) {
            if (e.is_directory() && (c.state_folder_too || e.path().filename() != ".lumvale")) make_read_only(e.path());
        }
        if (c.state_folder_too) {
            make_read_only(dev.dir.path());
            for (auto& e : fs::directory_iterator(dev.store.dir())) make_read_only(e.path());
        } else {
            make_read_only(dev.dir.path());
        }
        ProcessResult r = sync_unprivileged(dev.dir.path());
        EXPECT_EQ(dev.tree(), before.tree);
        EXPECT_EQ(temporaries(dev.dir.path()), std::vector<std::string>{});
        if (c.state_folder_too) {
            EXPECT_NE(r.status, 0) << r.out;
            EXPECT_NE(r.err, "");
            EXPECT_EQ(base_hashes(dev.store), before.bases);
        } else {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_NE(r.out.find("did not transfer"), std::string::npos) << r.out;
            expect_faulted_pass_sound(dev, server, before, "after the read-only pass");
            // The upload went out; the downloads and the deletion could not land.
            auto bases = base_hashes(dev.store);
            EXPECT_EQ(bases.at("Docs/shared.txt"), before.bases.at("Docs/shared.txt"));
            EXPECT_EQ(bases.count("Docs/remote-new.txt"), 0u);
            EXPECT_EQ(bases.count("Docs/remote-del.txt"), 1u);
        }

        for (auto& e : fs::recursive_directory_iterator(dev.dir.path())) make_writable(e.path());
        make_writable(dev.dir.path());
        expect_converges(dev, server, "once writable");
        EXPECT_EQ(dev.tree(), (std::map<std::string, std::string>{{"Docs/local-new.txt", "new here"},
                                                                  {"Docs/remote-new.txt", "new there"},
                                                                  {"Docs/shared.txt", "v2 from the other pc"}}));
    }
}

// The server must never keep a version that never existed on disk: a file
// edited while its upload is on the way is sent again, never half old and
// half new.
TEST(LocalFaultE2E, FileEditedWhileUploadedNeverLandsTorn) {
    DevServer server;
    FaultProxy proxy(server.port());
    Device dev(proxy.url(), token_for(server, "pc-local"));
    const std::int64_t SIZE = 16 * 1024 * 1024;
    const std::string old_content(SIZE, 'o');
    std::string new_content = old_content;
    // The save rewrites the start (already sent when it happens) and the end
    // (not yet read): only a torn upload holds old start and new end.
    const std::int64_t HEAD = 64 * 1024, TAIL = 1024 * 1024;
    std::fill(new_content.begin(), new_content.begin() + HEAD, 'n');
    std::fill(new_content.end() - TAIL, new_content.end(), 'n');
    dev.write("Docs/big.bin", old_content);

    // Hold the upload after 1 MiB; the client has read little more than that.
    proxy.set_script({{"PUT /api/v1/file", Fault::hold_request, 1024 * 1024, 0, 1}});
    std::string err = "not run";
    std::thread pass([&] { err = dev.sync(); });
    ASSERT_TRUE(proxy.wait_held(1));
    {
        // The user saves the file in place.
        int fd = ::open(dev.path("Docs/big.bin").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, new_content.data(), HEAD, 0), HEAD);
        ASSERT_EQ(::pwrite(fd, new_content.data() + SIZE - TAIL, TAIL, SIZE - TAIL), TAIL);
        ::close(fd);
    }
    proxy.release();
    pass.join();
    EXPECT_EQ(err, "");
    auto remote = server_files(server);
    if (remote.count("Docs/big.bin")) {
        std::string sha = remote["Docs/big.bin"];
        EXPECT_TRUE(sha == sha256_hex(old_content) || sha == sha256_hex(new_content))
            << "the server holds a mix of the old and the new file";
    }
    expect_converges(dev, server, "after the edit");
    EXPECT_EQ(server_files(server).at("Docs/big.bin"), sha256_hex(new_content));
}

// A file that keeps growing while passes hash and send it: passes report it
// and lose nothing; once it rests, one more pass brings the server level.
TEST(LocalFaultE2E, FileGrowingDuringPassesConvergesToItsLastContent) {
    DevServer server;
    Device dev(server.url(), token_for(server, "pc-local"));
    dev.write("Docs/log.txt", std::string(4 * 1024 * 1024, 'a'));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        int fd = ::open(dev.path("Docs/log.txt").c_str(), O_WRONLY | O_APPEND);
        std::string line = "another line of the growing file\n";
        while (!stop) {
            if (::write(fd, line.data(), line.size()) < 0) break;
        }
        ::close(fd);
    });
    for (int i = 0; i < 3; ++i) {
        std::string err = dev.sync();
        EXPECT_EQ(err, "") << "pass " << i;
    }
    stop = true;
    writer.join();
    expect_converges(dev, server, "once the file rests");
}

namespace {

// A small tmpfs mounted for the test, unmounted on destruction.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& size) : mount_point_(dir_.path() / "disk") {
        fs::create_directories(mount_point_);
        std::string opts = "size=" + size;
        mounted_ = ::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, opts.c_str()) == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const fs::path& path() const { return mount_point_; }
    bool grow(const std::string& size) {
        std::string opts = "size=" + size;
        return ::mount("tmpfs", mount_point_.c_str(), "tmpfs", MS_REMOUNT, opts.c_str()) == 0;
    }

private:
    TestDir dir_;
    fs::path mount_point_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace

TEST(LocalFaultE2E, FullDiskFailsDownloadsCleanlyAndKeepsTheState) {
    SmallDisk disk("2m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.why() << ")";
    DevServer server;
    Device other(server.url(), token_for(server, "pc-other"));
    const std::string big(3 * 1024 * 1024, 'B');
    other.write("Docs/small.txt", "small");
    other.write("Docs/big.bin", big);
    ASSERT_EQ(other.sync(), "");

    // The sync root lives on the small disk.
    Store store((disk.path() / "root").string());
    store.save_conf(nlohmann::json{{"server", server.url()}, {"token", token_for(server, "pc-small")}});
    SyncOptions options;
    options.quiet = true;
    options.workers = 1;
    EXPECT_NO_THROW(do_sync(store, options));
    EXPECT_EQ(tree_of(store.root()), (std::map<std::string, std::string>{{"Docs/small.txt", "small"}}));
    EXPECT_EQ(temporaries(store.root()), std::vector<std::string>{});
    auto bases = base_hashes(store);
    EXPECT_EQ(bases.count("Docs/big.bin"), 0u);
    EXPECT_EQ(bases.count("Docs/small.txt"), 1u);
    SyncStatus st = sync_status(store);
    EXPECT_FALSE(st.last_ok);
    EXPECT_NE(st.last_err.find("did not transfer"), std::string::npos) << st.last_err;

    // Now not even state.json fits: the pass fails, the saved state stays whole.
    {
        int fd = ::open((disk.path() / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
        std::string block(64 * 1024, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        std::string byte = "f";
        while (::write(fd, byte.data(), 1) > 0) {
        }
        ::close(fd);
    }
    other.write("Docs/more.txt", "more");
    ASSERT_EQ(other.sync(), "");
    try {
        do_sync(store, options);
    } catch (const std::exception&) {
        // Failing here is fine; losing the state or a file is not.
    }
    EXPECT_EQ(tree_of(store.root()), (std::map<std::string, std::string>{{"Docs/small.txt", "small"}}));
    EXPECT_EQ(temporaries(store.root()), std::vector<std::string>{});
    EXPECT_NO_THROW(parse_state(read_file_text(store.state_path())));
    EXPECT_EQ(base_hashes(store), bases);

    fs::remove(disk.path() / "filler");
    ASSERT_TRUE(disk.grow("16m"));
    for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(do_sync(store, options));
    EXPECT_EQ(hashes_of(tree_of(store.root())), server_files(server));
    EXPECT_EQ(base_hashes(store), server_files(server));
    EXPECT_TRUE(sync_status(store).last_ok);
}

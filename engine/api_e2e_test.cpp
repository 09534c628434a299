// The server client against the reference server (lumvale-devserver).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "engine/api.h"
#include "engine/paths.h"
#include "tests/support/devserver.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The trailing slash is deliberate: Api strips it, so endpoint paths join without a double slash
// in every test that uses this helper.
Api user_api(const DevServer& server) { return Api(json{{"server", server.url() + "/"}, {"token", server.user_token()}}); }

// Seconds and nanoseconds are folded into one double. Near 1700000000 neighbouring doubles lie
// about 0.24 microseconds apart, so the last nanosecond digits are rounded away; the exact
// comparisons below hold only when both sides round alike.
double file_mtime(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

// Sets access and modification time alike. A failed ASSERT here returns from this helper only; the
// calling test carries on.
void set_mtime(const fs::path& p, time_t sec, long nsec) {
    timespec t[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

// The pointer refers into man.files, so it is good only while that Manifest lives and is not
// assigned again. Null means no entry has the path; entries marked deleted are found too.
const ManifestEntry* find(const Manifest& man, const std::string& path) {
    for (const auto& e : man.files)
        if (e.path == path) return &e;
    return nullptr;
}

// rfind with position 0 is a prefix test. Only the folder's direct children are looked at, and a
// missing folder throws.
bool no_temp_files(const fs::path& folder) {
    for (auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(".lumvale-dl-", 0) == 0) return false;
    return true;
}

// Gives both results of a refused call: the server's detail text and, through status, the HTTP
// code. A call that succeeds gives 0 and an empty string; other exceptions pass through and fail
// the test.
std::string status_error_detail(const std::function<void()>& call, int* status) {
    try {
        call();
    } catch (const HttpStatusError& e) {
        *status = e.status();
        return e.detail();
    }
    *status = 0;
    return "";
}

}  // namespace

// The steps build on each other: the upload feeds the manifest, download and range checks, and the
// file must be deleted before its folder can go.
TEST(ApiAgainstServer, EveryOperationOnItsSuccessPath) {
    DevServer server;
    TestDir dir;
    Api api = user_api(server);

    json ping = api.ping();
    EXPECT_EQ(ping["username"], "User");
    EXPECT_EQ(ping["permissions"], json({{"*", "rw"}}));
    EXPECT_EQ(ping["is_admin"], false);

    EXPECT_NO_THROW(api.make_folder("Docs"));
    // The name needs escaping in the query string: a raw "&" would end the path parameter after
    // "Grüße ", and the umlaut and spaces are not valid in a URL as they stand.
    auto src = dir.write("src/Grüße & co.txt", "hello, server");
    set_mtime(src, 1700000000, 123456789);
    json up = api.upload("Docs/Grüße & co.txt", src);
    EXPECT_EQ(up["sha256"], sha256_file(src));

    Manifest man = api.manifest_records();
    EXPECT_TRUE(man.problems.empty());
    const ManifestEntry* e = find(man, "Docs/Grüße & co.txt");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->sha256.hex(), sha256_file(src));
    EXPECT_EQ(e->size, 13);
    EXPECT_EQ(e->mtime, file_mtime(src));  // the mtime survives the round trip exactly
    EXPECT_FALSE(e->deleted);
    EXPECT_TRUE(e->rev.has_value());
    // The upload is the latest change so far, so its revision must also be the highest in the
    // manifest.
    EXPECT_EQ(man.max_rev, e->rev);
    EXPECT_NE(std::find(man.folders.begin(), man.folders.end(), "Docs"), man.folders.end());
    json tree = api.manifest();
    EXPECT_EQ(tree["max_rev"], *man.max_rev);
    EXPECT_NO_THROW(api.enumerate("Docs"));

    // Neither "down" nor "down/Docs" exists yet, so this also checks that download creates the
    // destination's folders.
    fs::path dest = dir.path() / "down/Docs/copy.txt";
    api.download("Docs/Grüße & co.txt", dest, *e->mtime);
    EXPECT_EQ(dir.read("down/Docs/copy.txt"), "hello, server");
    EXPECT_EQ(file_mtime(dest), *e->mtime);
    EXPECT_TRUE(no_temp_files(dest.parent_path()));

    // Start 7 and length 6 ask for bytes 7 to 12 inclusive, which is "server" in the 13-byte text.
    EXPECT_EQ(api.download_range("Docs/Grüße & co.txt", 7, 6), "server");
    EXPECT_EQ(api.download_range("Docs/Grüße & co.txt", 0, 1), "h");

    EXPECT_NO_THROW(api.upload_logs(json::array({{{"ts", 1.0}, {"level", "info"}, {"message", "Synced: 1 uploaded"},
                                                  {"detail", nullptr}}})));
    EXPECT_NO_THROW(api.upload_diag({{"reason", "test"}}));
    EXPECT_NO_THROW(api.report_update_status("ok"));

    // 3 MiB plus 7 bytes is an odd size, so whatever even block size carries it, the last block is
    // a partial one.
    auto build = dir.write("build/app.tar.gz", std::string(3 * 1024 * 1024 + 7, 'b'));
    server.admin({"publish-release", "--platform", "linux", "--version", "9.9.9", "--file", build.string()});
    json latest = api.latest();
    ASSERT_TRUE(latest.contains("linux")) << latest.dump();
    api.download_release(latest["linux"]["path"].get<std::string>(), dir.path() / "stage.bin");
    EXPECT_EQ(fs::file_size(dir.path() / "stage.bin"), fs::file_size(build));
    EXPECT_EQ(sha256_file(dir.path() / "stage.bin"), sha256_file(build));

    EXPECT_NO_THROW(api.delete_file("Docs/Grüße & co.txt"));
    man = api.manifest_records();
    // A deleted file stays listed with its deleted mark. It is looked up afresh because assigning
    // man above invalidated e.
    ASSERT_NE(find(man, "Docs/Grüße & co.txt"), nullptr);
    EXPECT_TRUE(find(man, "Docs/Grüße & co.txt")->deleted);
    // Deleting again: the server says it is gone already, which is success.
    EXPECT_EQ(api.delete_file("Docs/Grüße & co.txt")["already_gone"], true);

    EXPECT_NO_THROW(api.del_folder("Docs"));
    EXPECT_EQ(api.del_folder("Docs")["already_gone"], true);
}

TEST(ApiAgainstServer, StaleBaseHashGivesAConflictAnswerNotAnError) {
    DevServer server;
    TestDir dir;
    Api api = user_api(server);
    auto v1 = dir.write("v1.txt", "first");
    std::string sha1 = api.upload("Docs/a.txt", v1)["sha256"];
    auto v2 = dir.write("v2.txt", "second");
    // sha1 is still the server's current content, so the base matches and the second version
    // replaces the first without conflict.
    json up2 = api.upload("Docs/a.txt", v2, nullptr, nullptr, sha1);
    EXPECT_FALSE(up2.value("conflict", false)) << up2.dump();
    // Another device still edits from the first version.
    auto v3 = dir.write("v3.txt", "third");
    json up3 = api.upload("Docs/a.txt", v3, nullptr, nullptr, sha1);
    EXPECT_EQ(up3["conflict"], true) << up3.dump();
    ASSERT_TRUE(up3.contains("conflict_path")) << up3.dump();
    // The late upload wins the path: the answer carries the third version's hash, and the second
    // version, which it displaced, is kept under conflict_path, as the manifest check below
    // confirms.
    EXPECT_EQ(up3["sha256"], sha256_file(v3));
    Manifest man = api.manifest_records();
    ASSERT_NE(find(man, up3["conflict_path"]), nullptr);
    EXPECT_EQ(find(man, up3["conflict_path"])->sha256.hex(), sha256_file(v2));
}

TEST(ApiAgainstServer, RangeReads) {
    DevServer server;
    TestDir dir;
    Api api = user_api(server);
    std::string content;
    // Each round adds a letter and a digit, two bytes. The pattern repeats only every 130 rounds
    // (260 bytes), so a range read at a slightly wrong offset does not match.
    for (int i = 0; i < 600000; ++i) content += static_cast<char>('a' + i % 26) + std::to_string(i % 10);
    const auto size = static_cast<std::int64_t>(content.size());  // 1,200,000 bytes, past one CHUNK
    auto src = dir.write("Docs/big.bin", content);
    api.upload("Docs/big.bin", src);
    struct Case {
        // First byte, whole file, last byte, a range with three bytes before the CHUNK boundary
        // and seven after it, and one from the middle.
        std::int64_t start, length;
    } cases[] = {{0, 1}, {0, size}, {size - 1, 1}, {CHUNK - 3, 10}, {123, 4567}};
    for (const auto& c : cases)
        EXPECT_EQ(api.download_range("Docs/big.bin", c.start, c.length), content.substr(c.start, c.length))
            << c.start << "+" << c.length;
    int status = 0;
    // Offsets run from 0 to size - 1, so a range starting at size holds no byte and is refused.
    status_error_detail([&] { api.download_range("Docs/big.bin", size, 10); }, &status);
    EXPECT_EQ(status, 416);
}

TEST(ApiAgainstServer, DownloadOfAMissingFileLeavesNothingBehind) {
    DevServer server;
    TestDir dir;
    Api api = user_api(server);
    // Top-level files are refused (403); a missing file in a folder is a 404.
    api.make_folder("Docs");
    dir.write("keep.txt", "mine");
    // One destination exists and one does not: the first must keep its content, the second must
    // not appear.
    for (const char* name : {"keep.txt", "new.txt"}) {
        try {
            api.download("Docs/nowhere.txt", dir.path() / name, 1.0);
            ADD_FAILURE() << "no error";
        } catch (const HttpStatusError& e) {
            EXPECT_EQ(e.status(), 404);
            EXPECT_EQ(std::string(e.what()).substr(0, 3), "404");
        }
    }
    // The exact listing also rules out a leftover temporary file.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"keep.txt"}));
    EXPECT_EQ(dir.read("keep.txt"), "mine");
}

TEST(ApiAgainstServer, PermissionRefusalsCarryTheServersReason) {
    DevServer server;
    TestDir dir;
    Api admin(json{{"server", server.url()}, {"token", server.admin_token()}});
    auto src = dir.write("f.txt", "x");
    admin.upload("Finance/plan.txt", src);
    admin.upload("Secret/plan.txt", src);
    server.admin({"grant", "--email", DevServer::USER_EMAIL, "--path", "Finance", "--level", "ro"});
    server.admin({"grant", "--email", DevServer::USER_EMAIL, "--path", "Secret", "--level", "none"});
    Api api = user_api(server);
    // The folder grants stand beside the "*" entry, and the cases below show that the more
    // specific one decides.
    EXPECT_EQ(api.ping()["permissions"], json({{"*", "rw"}, {"Finance", "ro"}, {"Secret", "none"}}));

    struct Case {
        const char* name;
        std::function<void()> call;
        const char* detail;
    } cases[] = {
        {"upload into a read-only folder", [&] { api.upload("Finance/new.txt", src); },
         "Folder Finance is read-only for this computer"},
        {"delete in a read-only folder", [&] { api.delete_file("Finance/plan.txt"); },
         "Folder Finance is read-only for this computer"},
        {"download from a hidden folder", [&] { api.download("Secret/plan.txt", dir.path() / "s.txt", 0); },
         "Folder Secret is not accessible on this computer"},
        {"folder in a hidden folder", [&] { api.make_folder("Secret/Sub"); },
         "Folder Secret is not accessible on this computer"},
    };
    for (const auto& c : cases) {
        int status = 0;
        // This call fills status, so the check of the code has to come after it.
        EXPECT_EQ(status_error_detail(c.call, &status), c.detail) << c.name;
        EXPECT_EQ(status, 403) << c.name;
    }
    // The read-only folder still reads.
    api.download("Finance/plan.txt", dir.path() / "p.txt", 0);
    EXPECT_EQ(dir.read("p.txt"), "x");
    EXPECT_FALSE(fs::exists(dir.path() / "s.txt"));

    // An unknown token is a 401, unlike the 403 for a known device that lacks the permission.
    Api stranger(json{{"server", server.url()}, {"token", "not-a-token"}});
    int status = 0;
    status_error_detail([&] { stranger.ping(); }, &status);
    EXPECT_EQ(status, 401);
}

TEST(ApiAgainstServer, AFolderThatStillHoldsFilesIsKept) {
    DevServer server;
    TestDir dir;
    Api api = user_api(server);
    // No make_folder call comes first: uploading a file is enough to bring its folder into being.
    api.upload("Full/a.txt", dir.write("a.txt", "a"));
    json kept = api.del_folder("Full");
    EXPECT_EQ(kept["kept"], true) << kept.dump();
}

TEST(ApiAgainstServer, ParallelWorkersReuseTheirConnections) {
    DevServer server;
    TestDir dir;
    Api api = user_api(server);
    constexpr int WORKERS = 32, FILES = 256;
    std::vector<fs::path> files;
    // Sizes run from 1000 to 1255 bytes, one per file, so content delivered to the wrong worker
    // shows up in the size check at the end.
    for (int i = 0; i < FILES; ++i) files.push_back(dir.write("f" + std::to_string(i), std::string(1000 + i, 'x')));
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < WORKERS; ++w)
        workers.emplace_back([&] {
            // The atomic increment hands each index to exactly one worker. Each worker stops at
            // its first index of 256 or more, so next ends at 288.
            for (int i = next++; i < FILES; i = next++) {
                api.upload("P/f" + std::to_string(i), files[i]);
                // The same worker uploads and then downloads a file, so no download can run ahead
                // of its upload.
                api.download("P/f" + std::to_string(i), dir.path() / "back" / std::to_string(i), 0);
            }
        });
    for (auto& t : workers) t.join();
    for (int i = 0; i < FILES; ++i) ASSERT_EQ(fs::file_size(dir.path() / "back" / std::to_string(i)), 1000u + i);
    // 512 transfers; without reuse each would connect anew.
    EXPECT_LE(api.session().connects(), 2 * WORKERS);
}

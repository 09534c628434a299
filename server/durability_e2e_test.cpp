// What the server acknowledged survives a crash; it serves many transfers at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "engine/paths.h"
#include "server/testing/http_session.h"
#include "tests/support/devserver.h"

namespace lumvale::server {
namespace {

using testing::q;
using testing::Session;

// Makes repeatable bytes from i and the position: i = 1 starts with 7, 38, 69. As 7 is odd, the
// bodies for i from 0 to 255 differ from each other at each position, so content mixed up between
// files shows.
std::string content_for(int i, std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t k = 0; k < size; ++k) s[k] = static_cast<char>((k * 31 + static_cast<std::size_t>(i) * 7) & 0xFF);
    return s;
}

TEST(DurabilityTest, AcknowledgedUploadsSurviveAKilledServer) {
    DevServer server;
    std::map<std::string, std::string> expected;
    {
        Session user(server.port(), server.user_token());
        // An empty file, a single byte, 4096 bytes, and a body that runs 11 bytes past three
        // CHUNKs.
        std::size_t sizes[] = {0, 1, 4096, 3 * CHUNK + 11};
        int i = 0;
        for (std::size_t size : sizes) {
            std::string path = "Docs/file-" + std::to_string(i) + ".bin";
            expected[path] = content_for(i++, size);
            ASSERT_EQ(user.put("/api/v1/file?path=" + q(path), expected[path]).status, 200) << path;
        }
        ASSERT_EQ(user.put("/api/v1/folder?path=Docs/Empty", "").status, 200);
        ASSERT_EQ(user.del("/api/v1/file?path=" + q("Docs/file-1.bin")).status, 200);
        // Only live files stay in expected; the deleted one is checked through its tombstone
        // below.
        expected.erase("Docs/file-1.bin");
    }
    int port = server.port();
    server.kill();  // SIGKILL right after the last acknowledgement
    EXPECT_FALSE(server.running());
    server.restart();
    EXPECT_EQ(server.port(), port);

    Session user(server.port(), server.user_token());  // tokens survive too
    auto m = user.get("/api/v1/manifest").json();
    // The four uploads and the delete take one revision each, and making the folder takes none.
    // The deleted file is still listed, so there are four entries.
    EXPECT_EQ(m["max_rev"], 5);
    EXPECT_EQ(m["files"].size(), 4u);
    EXPECT_NE(std::find(m["folders"].begin(), m["folders"].end(), "Docs/Empty"), m["folders"].end());
    for (auto& f : m["files"]) {
        std::string path = f["path"];
        if (path == "Docs/file-1.bin") {
            EXPECT_EQ(f["deleted"], true);
            continue;
        }
        ASSERT_TRUE(expected.count(path)) << path;
        EXPECT_EQ(f["sha256"], sha256_hex(expected[path])) << path;
        auto down = user.get("/api/v1/file?path=" + q(path));
        EXPECT_EQ(down.status, 200);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole binary bodies.
        EXPECT_TRUE(down.body == expected[path]) << path;
    }
    // No half-written upload is left behind in the store's scratch space.
    EXPECT_TRUE(std::filesystem::is_empty(server.data_dir() / "tmp"));
}

TEST(DurabilityTest, StopsCleanlyOnSigterm) {
    DevServer server;
    EXPECT_EQ(server.stop(), 0);
    server.restart();
    EXPECT_EQ(Session(server.port(), server.admin_token()).get("/api/v1/ping").status, 200);
}

TEST(ConcurrencyTest, ServesThirtyTwoTransfersAtOnce) {
    DevServer server;
    constexpr int WORKERS = 32;
    constexpr int FILES_EACH = 8;
    std::atomic<int> failures{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < WORKERS; ++w) {
        workers.emplace_back([&, w] {
            // Created before the worker reports ready, so setting up the session is not part of
            // the joint start. Odd workers act as the user and even ones as the admin, which makes
            // two accounts write at the same time.
            Session s(server.port(), w % 2 ? server.user_token() : server.admin_token());
            ready++;
            while (ready.load() < WORKERS) std::this_thread::yield();  // start together
            for (int f = 0; f < FILES_EACH; ++f) {
                int i = w * FILES_EACH + f;
                std::string path = "Load/w" + std::to_string(w) + "/f" + std::to_string(f);
                // The first file of each worker is at least two CHUNKs long, the others are small.
                // For w = 3 and f = 2, i is 26 and the body has 1026 bytes.
                std::string body = content_for(i, f == 0 ? 2 * CHUNK + static_cast<std::size_t>(w) : 1000 + static_cast<std::size_t>(i));
                auto up = s.put("/api/v1/file?path=" + q(path), body);
                auto down = s.get("/api/v1/file?path=" + q(path));
                // Failures are only counted here; the main thread checks the total after the join.
                if (up.status != 200 || down.status != 200 || down.body != body) failures++;
            }
        });
    }
    for (auto& t : workers) t.join();
    EXPECT_EQ(failures.load(), 0);
    auto m = Session(server.port(), server.admin_token()).get("/api/v1/manifest").json();
    // 32 workers with 8 files each make 256 distinct paths. No upload replaces or conflicts with
    // another, so each takes exactly one revision and the highest is 256 too.
    EXPECT_EQ(m["files"].size(), static_cast<std::size_t>(WORKERS * FILES_EACH));
    EXPECT_EQ(m["max_rev"], WORKERS * FILES_EACH);
}

}  // namespace
}  // namespace lumvale::server

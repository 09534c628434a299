/*
 * Runs GroupCommit against a real database in a temporary directory, first with many threads of
 * which some are refused, then with a job that breaks the shared transaction. Stored rows are read
 * back through a separate reader, so only committed work counts.
 */
#include "server/group_commit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "server/schema.h"
#include "tests/support/test_dir.h"

namespace lumvale::server {
namespace {

TEST(GroupCommitTest, AFailingJobIsUndoneAloneAndTheOthersCommit) {
    TestDir dir;
    DbPool pool(dir.path() / "meta.db");
    ensure_schema(*pool.writer());
    GroupCommit commits(pool);
    constexpr int THREADS = 16;
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            try {
                commits.run([&](Db& db) {
                    db.query("INSERT INTO settings (key, value) VALUES (?1, 'x')").bind_all("k" + std::to_string(t)).run();
                    // Thrown after the insert, so the row is missing later only if the savepoint
                    // was rolled back.
                    if (t % 4 == 0) throw std::runtime_error("refused " + std::to_string(t));
                });
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "refused " + std::to_string(t));
                refused++;
            }
        });
    }
    for (auto& t : threads) t.join();
    // Threads 0, 4, 8 and 12 are refused, which leaves 12 rows. This holds however the jobs fall
    // into batches.
    EXPECT_EQ(refused.load(), THREADS / 4);
    auto reader = pool.reader();
    auto q = reader->query("SELECT key FROM settings ORDER BY key");
    std::set<std::string> stored;
    while (q.step()) stored.insert(q.text(0));
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(THREADS - THREADS / 4));
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(stored.count("k" + std::to_string(t)), t % 4 == 0 ? 0u : 1u) << t;
    }
}

// COMMIT ends the transaction and its savepoints, so the next statement fails and the job's own
// rollback has nothing to return to.
TEST(GroupCommitTest, AFailedCommitFailsEveryJobOfTheBatch) {
    TestDir dir;
    DbPool pool(dir.path() / "meta.db");
    ensure_schema(*pool.writer());
    GroupCommit commits(pool);
    // A job that breaks the transaction itself (not only its savepoint).
    EXPECT_THROW(commits.run([](Db& db) { db.exec("COMMIT"); db.exec("ROLLBACK TO nothing"); }), DbError);
    // The queue keeps working afterwards.
    commits.run([](Db& db) { db.exec("INSERT INTO settings (key, value) VALUES ('after', 'x')"); });
    auto reader = pool.reader();
    EXPECT_TRUE(reader->query("SELECT 1 FROM settings WHERE key = 'after'").step());
}

}  // namespace
}  // namespace lumvale::server

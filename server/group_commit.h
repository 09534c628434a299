// Write transactions of many request threads, committed together.
//
// SQLite commits one transaction at a time, and a commit costs far more
// than the few statements of one upload. So whichever thread finds no batch
// running takes every job waiting at that moment and runs them all in one
// transaction, each inside its own savepoint: a job that fails (a refusal,
// a clash) is undone alone and its exception reaches its own caller; the
// others commit. A caller returns only once its job is committed, so an
// acknowledged change is in the database.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "server/sqlite_db.h"

namespace lumvale::server {

class GroupCommit {
public:
    explicit GroupCommit(DbPool& db) : db_(db) {}

    // Runs `work` inside a write transaction shared with other threads' work.
    void run(const std::function<void(Db&)>& work);

private:
    struct Job {
        const std::function<void(Db&)>* work;
        std::exception_ptr error;
        bool done = false;
    };
    void execute(const std::vector<Job*>& batch);

    DbPool& db_;
    std::mutex mutex_;
    std::condition_variable finished_;
    std::vector<Job*> waiting_;
    bool running_ = false;
};

}  // namespace lumvale::server

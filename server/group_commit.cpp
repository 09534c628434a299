/*
 * Lets threads share one write transaction: each caller queues a job kept on its own stack, then
 * waits or, when no batch is running, executes the whole queue, its own job included.
 */
#include "server/group_commit.h"

namespace lumvale::server {

void GroupCommit::run(const std::function<void(Db&)>& work) {
    Job job{&work, nullptr, false};
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_.push_back(&job);
    while (!job.done) {
        if (running_) {
            finished_.wait(lock);
            continue;
        }
        running_ = true;
        std::vector<Job*> batch;
        batch.swap(waiting_);
        // Unlocked so that new jobs can queue for the next batch meanwhile.
        lock.unlock();
        execute(batch);
        lock.lock();
        for (Job* j : batch) j->done = true;
        running_ = false;
        finished_.notify_all();
    }
    if (job.error) std::rethrow_exception(job.error);
}

void GroupCommit::execute(const std::vector<Job*>& batch) {
    try {
        auto db = db_.writer();
        Transaction tx(*db);
        for (Job* j : batch) {
            db->exec("SAVEPOINT job");
            try {
                (*j->work)(*db);
                db->exec("RELEASE job");
            } catch (...) {
                j->error = std::current_exception();
                // ROLLBACK TO undoes the work but leaves the savepoint open, so it must still be
                // released.
                db->exec("ROLLBACK TO job");
                db->exec("RELEASE job");
            }
        }
        tx.commit();
    } catch (...) {
        // The transaction itself failed: nothing of the batch was stored.
        for (Job* j : batch) {
            // A job that already failed keeps its own error.
            if (!j->error) j->error = std::current_exception();
        }
    }
}

}  // namespace lumvale::server

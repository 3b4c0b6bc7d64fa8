/*
 * Runs queued jobs one after another on a single thread, with one mutex guarding both the queue
 * and the stop flag.
 */
#include "Base/WorkerThread.hpp"

namespace base {

// The thread member is declared last, so the lock, queue and flag exist before run() touches them.
WorkerThread::WorkerThread() : thread_([this] { run(); }) {}

WorkerThread::~WorkerThread() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void WorkerThread::submit(Job job) {
    {
        std::lock_guard guard(lock_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void WorkerThread::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
            // An empty queue here means stopping; while jobs remain, the loop keeps draining them.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs with the lock released, so a job may itself submit another.
        job();
    }
}

}  // namespace base

#include "Orvantis/App/OrderlyExit.hpp"

#include <unistd.h>

#include <cstdio>

#include "Base/Log.hpp"

namespace orvanta {
namespace {

std::atomic<OrderlyExit*> installedExit{nullptr};

// What main waits for before it returns. Never destroyed: a thread main gave up on may still be
// in the list as the process ends.
struct OrderlyExitLastWork {
    std::mutex mutex;
    std::condition_variable changed;
    int holds = 0;
    std::vector<std::thread> threads;
};

OrderlyExitLastWork& orderlyExitLastWork() {
    static auto* instance = new OrderlyExitLastWork;
    return *instance;
}

const base::Logger& orderlyExitLog() {
    static const base::Logger instance("org.velmark.orvanta", "startup");
    return instance;
}

}  // namespace

OrderlyExit::OrderlyExit(std::function<void()> shutDown) : shutDown_(std::move(shutDown)) {}

OrderlyExit::~OrderlyExit() {
    OrderlyExit* self = this;
    installedExit.compare_exchange_strong(self, nullptr);
}

void OrderlyExit::install(std::thread::id coreThread) {
    coreThread_ = coreThread;
    installedExit = this;
}

void OrderlyExit::finished() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
}

void OrderlyExit::returning() {
    returning_ = true;
}

OrderlyExit::Hold::Hold() {
    auto& work = orderlyExitLastWork();
    std::lock_guard lock(work.mutex);
    ++work.holds;
}

OrderlyExit::Hold::~Hold() {
    auto& work = orderlyExitLastWork();
    std::lock_guard lock(work.mutex);
    --work.holds;
    work.changed.notify_all();
}

void OrderlyExit::runBeforeReturn(std::function<void()> job) {
    auto& work = orderlyExitLastWork();
    std::lock_guard lock(work.mutex);
    work.threads.emplace_back(std::move(job));
    work.changed.notify_all();
}

bool OrderlyExit::lastWorkHeld() {
    auto& work = orderlyExitLastWork();
    std::lock_guard lock(work.mutex);
    return work.holds > 0;
}

bool OrderlyExit::awaitLastWork(std::chrono::milliseconds limit) {
    auto& work = orderlyExitLastWork();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(work.mutex);
    for (;;) {
        // A thread is started while the work it ends still holds, so once the holds are gone
        // every thread that ends held work is in the list.
        if (!work.changed.wait_until(lock, deadline, [&] { return work.holds == 0; })) {
            orderlyExitLog().fault("work still running at the end was not waited for");
            return false;
        }
        if (work.threads.empty()) return true;
        auto threads = std::move(work.threads);
        work.threads.clear();
        lock.unlock();
        for (auto& thread : threads) thread.join();
        lock.lock();
    }
}

void OrderlyExit::beforeExit() {
    OrderlyExit* self = installedExit.load();
    if (self == nullptr || self->returning_) return;
    self->shutDownBeforeExit();
}

void OrderlyExit::shutDownBeforeExit() {
    // The main loop cannot wait for itself: a library ending the process from inside a service
    // leaves no orderly way out, only one that skips the destructors running under other threads.
    if (std::this_thread::get_id() == coreThread_.load()) {
        orderlyExitLog().fault("a library ended the process from the main loop; exiting at once");
        std::fflush(stdout);
        ::_exit(shutdownTimedOut);
    }
    orderlyExitLog().notice("a library is ending the process; shutting down in order first");
    shutDown_();
    bool done = false;
    {
        std::unique_lock lock(mutex_);
        done = changed_.wait_for(lock, shutdownLimit, [this] { return finished_; });
    }
    if (!done) orderlyExitLog().fault("the shutdown did not finish in time; exiting without it");
    std::fflush(stdout);
    ::_exit(done ? afterShutdown : shutdownTimedOut);
}

}  // namespace orvanta

#include "Orvantis/App/OrderlyExit.hpp"

#include <unistd.h>

#include <cstdio>

#include "Base/Log.hpp"

namespace orvanta {
namespace {

std::atomic<OrderlyExit*> installedExit{nullptr};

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

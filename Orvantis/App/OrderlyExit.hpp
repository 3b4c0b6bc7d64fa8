#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvanta {

// Libraries may end the process on their own: the GUI toolkit calls exit() on the GUI thread when
// its connection to the X server breaks, while the main loop still runs every service. exit() then
// destroys static objects under running threads, which crashes. The program's own exit() calls
// `beforeExit` first: once installed, an exit() that does not come from main's own return runs the
// program's ordinary shutdown on the main loop (keep-awake off, the daemon's lease given back,
// settings written, the lock released) and then ends the process with `_exit`, skipping the static
// destructors. The status is `afterShutdown` when the shutdown finished and `shutdownTimedOut`
// when it did not finish in time.
class OrderlyExit {
public:
    static constexpr int afterShutdown = 0;
    static constexpr int shutdownTimedOut = 70;  // EX_SOFTWARE
    static constexpr std::chrono::seconds shutdownLimit{20};

    // `shutDown` asks the main loop, from any thread, to end the application in order; the core
    // thread reports `finished` when the loop has ended. Only one instance may be installed.
    explicit OrderlyExit(std::function<void()> shutDown);
    ~OrderlyExit();
    OrderlyExit(const OrderlyExit&) = delete;
    OrderlyExit& operator=(const OrderlyExit&) = delete;

    // From now on exit() shuts down first; call once the core thread runs.
    void install(std::thread::id coreThread);
    // Called by exit() before anything else; returns only when exit() may go on as usual.
    static void beforeExit();
    // The core thread's last word: the main loop has ended and the application is gone.
    void finished();
    // main is about to return: exit() from now on is the ordinary one.
    void returning();

    // Work that must be over before main returns, held for as long as it lasts: the crypto
    // libraries are cleaned up after main's last wait, and a thread still using them then would
    // lose what it made (or crash).
    class Hold {
    public:
        Hold();
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
    };
    // Runs `job` on a thread of its own, which main's last wait joins: for work that must not
    // block the thread it comes up on, such as ending a loop from one of its own handlers.
    static void runBeforeReturn(std::function<void()> job);
    // Whether some work is still held.
    static bool lastWorkHeld();
    // main, as it returns: waits until every hold is released and every thread of
    // `runBeforeReturn` has been joined. False when `limit` passed first; those still running are
    // then left to the process's end.
    static bool awaitLastWork(std::chrono::milliseconds limit);

private:
    [[noreturn]] void shutDownBeforeExit();

    std::function<void()> shutDown_;
    std::atomic<std::thread::id> coreThread_{};
    std::atomic<bool> returning_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool finished_ = false;
};

}  // namespace orvanta

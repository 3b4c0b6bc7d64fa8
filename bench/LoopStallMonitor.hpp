#pragma once

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

#include "Base/MainLoop.hpp"
#include "BenchMachine.hpp"

namespace bench {

// How long the main loop's turns take, seen from inside the loop: a probe asks to run every
// millisecond and notes how late it runs. A probe can only be late by as much as the turn it waited
// behind (plus the timer's own slack, which the idle figure shows), so the longest lateness is the
// longest turn. Runs while the loop runs; `stop` before the loop goes away.
//
// A probe is also late while the loop's thread is ready to run but waits for a processor (other
// threads of the bench, the phones' own process, the rest of the machine); the kernel counts
// that wait per thread. The "own" figures take it out: what is left is the loop's work and its
// blocking calls. Without the kernel's count (no /proc) they equal the plain figures.
class LoopStallMonitor {
public:
    explicit LoopStallMonitor(base::MainLoop& loop, double interval = 0.001)
        : loop_(loop), interval_(interval) {}
    ~LoopStallMonitor() { stop(); }

    void start() {
        running_ = true;
        schedule();
    }
    void stop() {
        running_ = false;
        if (timer_) loop_.cancel(timer_);
        timer_ = 0;
    }
    // Drops the probe under way and starts again: for a turn of the bench's own that is not to be
    // counted. Called on the loop's thread.
    void restart() {
        if (!running_) return;
        if (timer_) loop_.cancel(timer_);
        schedule();
    }
    void reset() {
        lateness_.clear();
        own_.clear();
    }

    double longest() const { return lateness_.empty() ? 0 : *std::ranges::max_element(lateness_); }
    double percentile(double fraction) const {
        return lateness_.empty() ? 0 : bench::percentile(lateness_, fraction);
    }
    // The same without the time the loop's thread waited for a processor.
    double longestOwn() const { return own_.empty() ? 0 : *std::ranges::max_element(own_); }
    double percentileOwn(double fraction) const {
        return own_.empty() ? 0 : bench::percentile(own_, fraction);
    }
    std::size_t samples() const { return lateness_.size(); }

private:
    // Seconds the calling thread has waited for a processor since it started.
    static double waitedForProcessor() {
        std::ifstream stat("/proc/thread-self/schedstat");
        unsigned long long running = 0, waiting = 0;
        if (!(stat >> running >> waiting)) return 0;
        return static_cast<double>(waiting) / 1e9;
    }

    // Called on the loop's thread, as the probe is.
    void schedule() {
        const auto due = std::chrono::steady_clock::now() + std::chrono::duration<double>(interval_);
        const double waitedBefore = waitedForProcessor();
        timer_ = loop_.callAfter(interval_, [this, due, waitedBefore] {
            timer_ = 0;
            const double late =
                std::max(0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - due).count());
            lateness_.push_back(late);
            own_.push_back(std::max(0.0, late - (waitedForProcessor() - waitedBefore)));
            if (running_) schedule();
        });
    }

    base::MainLoop& loop_;
    double interval_;
    bool running_ = false;
    base::TimerId timer_ = 0;
    std::vector<double> lateness_;
    std::vector<double> own_;
};

}  // namespace bench

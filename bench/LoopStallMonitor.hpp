#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

#include "Base/MainLoop.hpp"
#include "BenchMachine.hpp"

namespace bench {

// How long the main loop's turns take, seen from inside the loop: a probe asks to run every
// millisecond and notes how late it runs. A probe can only be late by as much as the turn it waited
// behind (plus the timer's own slack, which the idle figure shows), so the longest lateness is the
// longest turn. Runs while the loop runs; `stop` before the loop goes away.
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
    void reset() { lateness_.clear(); }

    double longest() const { return lateness_.empty() ? 0 : *std::ranges::max_element(lateness_); }
    double percentile(double fraction) const {
        return lateness_.empty() ? 0 : bench::percentile(lateness_, fraction);
    }
    std::size_t samples() const { return lateness_.size(); }

private:
    void schedule() {
        const auto due = std::chrono::steady_clock::now() + std::chrono::duration<double>(interval_);
        timer_ = loop_.callAfter(interval_, [this, due] {
            timer_ = 0;
            lateness_.push_back(
                std::max(0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - due).count()));
            if (running_) schedule();
        });
    }

    base::MainLoop& loop_;
    double interval_;
    bool running_ = false;
    base::TimerId timer_ = 0;
    std::vector<double> lateness_;
};

}  // namespace bench

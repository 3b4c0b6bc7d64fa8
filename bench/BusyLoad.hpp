#pragma once

// A load the bench makes itself: threads that spin on every processor, so that each wake-up of
// the measured programs has to win a processor from a runnable thread, as on a busy machine.

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace bench {

// The processors this process may run on (fewer than the machine's when started under taskset),
// so that a load of one spinner each stays one spinner a processor.
inline unsigned usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

class BusyLoad {
public:
    explicit BusyLoad(unsigned threads) {
        for (unsigned index = 0; index < threads; ++index) {
            threads_.emplace_back([this] {
                volatile unsigned long spins = 0;
                while (!stopping_.load(std::memory_order_relaxed)) spins = spins + 1;
            });
        }
    }

    ~BusyLoad() {
        stopping_ = true;
        for (auto& thread : threads_) thread.join();
    }

    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

private:
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
};

}  // namespace bench

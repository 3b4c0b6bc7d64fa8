#pragma once

// A load the bench makes itself: threads that spin on every processor, so that each wake-up of
// the measured programs has to win a processor from a runnable thread, as on a busy machine.

#include <atomic>
#include <thread>
#include <vector>

namespace bench {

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

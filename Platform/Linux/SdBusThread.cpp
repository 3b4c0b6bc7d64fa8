/*
 * Runs an event loop over several bus connections and one eventfd. Each round drains the
 * connections, then runs the posted work, and sleeps in poll only when there was none. Other
 * threads reach the loop through the locked queue and the stop flag, and then write to the eventfd
 * to end the sleep.
 */
#include "Platform/Linux/SdBusThread.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>

namespace platform {
namespace {

// How long to sleep for the earliest pending call's time-out (absolute, on the monotonic clock in
// microseconds), rounded up to whole milliseconds; -1 is until something happens.
int busThreadWaitMilliseconds(const std::vector<sd_bus*>& buses) {
    std::uint64_t earliest = UINT64_MAX;
    for (auto* bus : buses) {
        std::uint64_t timeout = UINT64_MAX;
        if (sd_bus_get_timeout(bus, &timeout) >= 0) earliest = std::min(earliest, timeout);
    }
    if (earliest == UINT64_MAX) return -1;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto current =
        static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
    if (earliest <= current) return 0;
    // With 1500 microseconds left this gives (1500 + 999) / 1000 = 2 ms; rounding down would wake
    // too early and spin. The cap of a minute keeps the value within an int, and waking early only
    // costs another round.
    return static_cast<int>(std::min<std::uint64_t>((earliest - current + 999) / 1000, 60'000));
}

}  // namespace

SdBusThread::~SdBusThread() {
    stop();
}

bool SdBusThread::start(std::function<void()> body) {
    if (thread_.joinable()) return false;
    // Made before the thread, so that `serve` finds it ready to poll.
    if (wakeEvent_ < 0) wakeEvent_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeEvent_ < 0) return false;
    thread_ = std::thread(std::move(body));
    return true;
}

void SdBusThread::serve(std::vector<sd_bus*> buses, LossHandler lost) {
    std::erase(buses, nullptr);
    for (;;) {
        for (auto bus = buses.begin(); bus != buses.end();) {
            int processed = 0;
            while ((processed = sd_bus_process(*bus, nullptr)) > 0) {
            }
            if (processed >= 0) {
                ++bus;
                continue;
            }
            sd_bus* const broken = *bus;
            // Taken off the list before the handler hears of it; the connection itself is not
            // closed here.
            bus = buses.erase(bus);
            if (lost(broken, processed) == AfterLoss::stop) return;
        }
        // Work that called methods may have left messages read and queued, which the
        // descriptor no longer announces: process again before sleeping.
        const auto posted = runPosted();
        if (posted == Posted::stopping) return;
        if (posted == Posted::ran) continue;
        // The wake event stays at index 0 whatever connections remain. The list is rebuilt each
        // round because the events a connection waits for change.
        std::vector<pollfd> fds{{wakeEvent_, POLLIN, 0}};
        for (auto* bus : buses)
            fds.push_back({sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0});
        if (::poll(fds.data(), fds.size(), busThreadWaitMilliseconds(buses)) < 0 && errno != EINTR) return;
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            // Resets the counter, folding several wakes into one; left unread, it would make every
            // later poll return at once.
            [[maybe_unused]] const auto read = ::read(wakeEvent_, &count, sizeof count);
        }
    }
}

SdBusThread::Posted SdBusThread::runPosted() {
    std::deque<std::function<void()>> work;
    {
        const std::lock_guard guard(lock_);
        if (stopping_) return Posted::stopping;
        if (posted_.empty()) return Posted::none;
        // The batch runs without the lock, so work may itself call `post`; what it adds waits for
        // the next round.
        work.swap(posted_);
    }
    for (auto& item : work) item();
    return Posted::ran;
}

void SdBusThread::post(std::function<void()> work) {
    {
        const std::lock_guard guard(lock_);
        if (stopping_) return;
        posted_.push_back(std::move(work));
    }
    wake();
}

void SdBusThread::stop() {
    {
        const std::lock_guard guard(lock_);
        stopping_ = true;
        posted_.clear();
    }
    if (thread_.joinable()) {
        wake();
        // Joined before the eventfd is closed, since the loop polls it. A thread cannot join
        // itself, so posted work must not call this.
        thread_.join();
    }
    if (wakeEvent_ >= 0) ::close(wakeEvent_);
    wakeEvent_ = -1;
}

void SdBusThread::wake() const {
    // Before `start` there is nothing to wake; work posted then stays queued until the first round
    // of `serve`.
    if (wakeEvent_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeEvent_, &one, sizeof one);
}

}  // namespace platform

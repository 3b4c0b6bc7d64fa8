/*
 * Runs posted work and timers on one io_context. Timers sit in a multimap ordered by deadline,
 * with index_ mapping each id to its entry, so the two must change together. In real mode a single
 * steady_timer is armed for the earliest deadline and its handler calls fireDue; in virtual mode
 * there is no such timer, and poll calls fireDue while advance moves the clock.
 */
#include "Base/MainLoop.hpp"

#include <boost/asio/post.hpp>

#include <cassert>
#include <chrono>
#include <cmath>

namespace base {

MainLoop::MainLoop()
    : time_(SystemTimeSource::shared()), realTimer_(std::make_unique<asio::steady_timer>(context_)) {}

MainLoop::MainLoop(std::shared_ptr<VirtualTimeSource> virtualTime)
    : time_(virtualTime), virtualTime_(std::move(virtualTime)) {}

MainLoop::~MainLoop() {
    // Timer work may own objects whose destructors touch the loop; drop them first.
    index_.clear();
    // With both containers already empty, a destructor that calls cancel gets false instead of
    // reaching an entry being destroyed.
    Queue dropped;
    dropped.swap(timers_);
}

void MainLoop::post(std::function<void()> work) {
    asio::post(context_, std::move(work));
}

TimerId MainLoop::callAt(double uptimeDeadline, std::move_only_function<void()> work) {
    // NaN has no place in the multimap's ordering, so it counts as due now.
    if (std::isnan(uptimeDeadline)) uptimeDeadline = time_->uptime();
    const TimerId id = nextId_++;
    // Equal deadlines keep insertion order, so they fire in the order they were added.
    auto it = timers_.emplace(uptimeDeadline, Entry{id, std::move(work)});
    index_.emplace(id, it);
    if (!virtualTime_) armRealTimer();
    return id;
}

TimerId MainLoop::callAfter(double seconds, std::move_only_function<void()> work) {
    if (std::isnan(seconds) || seconds < 0) seconds = 0;
    return callAt(time_->uptime() + seconds, std::move(work));
}

bool MainLoop::cancel(TimerId id) {
    auto found = index_.find(id);
    if (found == index_.end()) return false;
    // Move the work out before erasing: its destructor may cancel other timers.
    auto work = std::move(found->second->second.work);
    timers_.erase(found->second);
    index_.erase(found);
    return true;
}

std::size_t MainLoop::fireDue(double now) {
    std::size_t fired = 0;
    while (!timers_.empty() && timers_.begin()->first <= now) {
        auto it = timers_.begin();
        auto work = std::move(it->second.work);
        // Both entries go before the work runs, so it may add or cancel timers; cancelling its own
        // id returns false.
        index_.erase(it->second.id);
        timers_.erase(it);
        work();
        ++fired;
    }
    return fired;
}

void MainLoop::armRealTimer() {
    if (timers_.empty()) return;
    const double deadline = timers_.begin()->first;
    // A wait armed for an earlier deadline is kept: with 10 armed and 12 added, the handler at 10
    // arms 12. Adding 8 instead re-arms, and the replaced wait ends with operation_aborted.
    if (armedDeadline_ >= 0 && armedDeadline_ <= deadline) return;
    armedDeadline_ = deadline;
    const double wait = std::max(0.0, deadline - time_->uptime());
    // steady_clock is CLOCK_MONOTONIC here, the same clock as uptime.
    const auto capped = std::min(wait, 365.0 * 24 * 3600);
    // The cap keeps a huge or infinite wait within the clock's integer range; waking early fires
    // nothing and arms again.
    realTimer_->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(capped)));
    realTimer_->async_wait([this](const boost::system::error_code& error) {
        if (error == asio::error::operation_aborted) return;
        armedDeadline_ = -1;
        fireDue(time_->uptime());
        armRealTimer();
    });
}

void MainLoop::run() {
    assert(!virtualTime_);
    keepAlive_ =
        std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(context_.get_executor());
    context_.restart();
    context_.run();
}

void MainLoop::stop() {
    keepAlive_.reset();
    context_.stop();
}

std::size_t MainLoop::poll() {
    std::size_t total = 0;
    for (;;) {
        // Running out of work leaves the context stopped, and a stopped context polls nothing.
        context_.restart();
        const std::size_t ran = context_.poll();
        if (virtualTime_) {
            const std::size_t fired = fireDue(virtualTime_->uptime());
            if (ran == 0 && fired == 0) break;
            total += fired;
        } else if (ran == 0) {
            break;
        }
        total += ran;
    }
    return total;
}

void MainLoop::drain() {
    poll();
}

void MainLoop::advance(double seconds) {
    assert(virtualTime_);
    const double target = virtualTime_->uptime() + std::max(0.0, seconds);
    drain();
    // Stops at each deadline in turn: from 1000, advance(5) with timers at 1002 and 1004 sets
    // uptime to 1002, 1004 and then 1005. A timer added on the way runs too if due by the target.
    while (!timers_.empty() && timers_.begin()->first <= target) {
        const double deadline = timers_.begin()->first;
        if (deadline > virtualTime_->uptime()) virtualTime_->advanceAwake(deadline - virtualTime_->uptime());
        drain();
    }
    if (target > virtualTime_->uptime()) virtualTime_->advanceAwake(target - virtualTime_->uptime());
    drain();
}

bool MainLoop::advanceToNextTimer() {
    assert(virtualTime_);
    drain();
    if (timers_.empty()) return false;
    advance(std::max(0.0, timers_.begin()->first - virtualTime_->uptime()));
    return true;
}

}  // namespace base

#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

#include "Base/TimeSource.hpp"

namespace base {

namespace asio = boost::asio;

using TimerId = std::uint64_t;

// The one event loop that owns every service: an io_context run by one thread, plus a queue of
// timers on system uptime. In virtual mode no real time passes: tests call `advance`, which moves
// the virtual clocks and runs everything that falls due, in deadline order, without sleeping.
class MainLoop {
public:
    // Real time: timers wait on CLOCK_MONOTONIC.
    MainLoop();
    // Virtual time driven by the given source.
    explicit MainLoop(std::shared_ptr<VirtualTimeSource> virtualTime);
    ~MainLoop();

    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    asio::io_context& context() { return context_; }
    asio::any_io_executor executor() { return context_.get_executor(); }
    const TimeSource& time() const { return *time_; }
    std::shared_ptr<const TimeSource> timeSource() const { return time_; }
    bool isVirtual() const { return virtualTime_ != nullptr; }

    // Runs `work` on the loop's thread, after everything already queued.
    void post(std::function<void()> work);

    // Runs `work` once when system uptime reaches `uptimeDeadline` (immediately on the next turn
    // when it already has). The returned id cancels it.
    TimerId callAt(double uptimeDeadline, std::move_only_function<void()> work);
    TimerId callAfter(double seconds, std::move_only_function<void()> work);
    // Returns whether a pending timer was removed.
    bool cancel(TimerId id);
    std::size_t pendingTimers() const { return timers_.size(); }

    // Real mode: runs until `stop`. The loop keeps running while idle.
    void run();
    void stop();

    // Runs every handler that is ready now; returns how many ran.
    std::size_t poll();

    // Virtual mode only: moves time forward by `seconds`, running every timer that falls due in
    // deadline order (the clocks read each timer's own deadline while it runs) and every handler
    // those timers make ready.
    void advance(double seconds);
    // Virtual mode only: advances to the next pending timer, if any; returns whether one existed.
    bool advanceToNextTimer();

private:
    struct Entry {
        TimerId id;
        std::move_only_function<void()> work;
    };
    using Queue = std::multimap<double, Entry>;

    void armRealTimer();
    std::size_t fireDue(double now);
    void drain();

    asio::io_context context_;
    std::shared_ptr<const TimeSource> time_;
    std::shared_ptr<VirtualTimeSource> virtualTime_;
    Queue timers_;
    std::unordered_map<TimerId, Queue::iterator> index_;
    TimerId nextId_ = 1;
    std::unique_ptr<asio::steady_timer> realTimer_;
    double armedDeadline_ = -1;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> keepAlive_;
};

}  // namespace base

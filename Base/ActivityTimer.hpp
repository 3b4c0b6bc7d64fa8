#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Base/ControlTimeSource.hpp"

namespace base {

// The restartable timer of every service: one-shot or repeating, on system uptime, confined to
// the main loop. Every schedule takes a new generation; a fire whose generation is no longer
// current never runs, so owners may reschedule as often as they like.
class ActivityTimer {
public:
    explicit ActivityTimer(ControlTimeSource& clock);
    ~ActivityTimer();

    ActivityTimer(const ActivityTimer&) = delete;
    ActivityTimer& operator=(const ActivityTimer&) = delete;

    // Replaces any pending schedule. Runs `action` after max(0, delay) seconds (NaN counts as 0)
    // and then, when `repeatInterval` is given, every max(interval, 0.001) seconds until
    // cancelled or rescheduled.
    void schedule(double delay, std::optional<double> repeatInterval, std::function<void()> action);
    void schedule(double delay, std::function<void()> action) {
        schedule(delay, std::nullopt, std::move(action));
    }
    void cancel();

    bool isPending() const { return state_->generation.has_value(); }

private:
    struct State {
        std::optional<std::uint64_t> generation;
        std::optional<TimerId> timer;
    };

    static void arm(const std::shared_ptr<State>& state, MainLoop& loop, double deadline,
                    std::uint64_t generation, std::optional<double> interval, std::function<void()> action);

    ControlTimeSource& clock_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::uint64_t nextGeneration_ = 1;
};

}  // namespace base

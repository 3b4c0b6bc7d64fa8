/*
 * Scheduling cancels whatever was pending, stamps the shared state with a fresh generation and
 * hands the loop a callback, which arms its own successor after each repeat under the same
 * generation. The callback holds the state weakly, so once the timer is destroyed a late fire
 * finds nothing and returns.
 */
#include "Base/ActivityTimer.hpp"

#include <algorithm>
#include <cmath>

namespace base {
namespace {

constexpr double kLongestWait = 31'536'000.0;  // 365 days
constexpr double kShortestInterval = 0.001;

double clampedDeadline(double now, double delay) {
    // NaN would pass through std::clamp unchanged, because its comparisons are false.
    if (std::isnan(delay)) delay = 0;
    return now + std::clamp(delay, 0.0, kLongestWait);
}

}  // namespace

ActivityTimer::ActivityTimer(ControlTimeSource& clock) : clock_(clock) {}

ActivityTimer::~ActivityTimer() {
    cancel();
}

void ActivityTimer::schedule(double delay, std::optional<double> repeatInterval,
                             std::function<void()> action) {
    cancel();
    const std::uint64_t generation = nextGeneration_++;
    state_->generation = generation;
    arm(state_, clock_.loop(), clampedDeadline(clock_.uptime(), delay), generation, repeatInterval,
        std::move(action));
}

void ActivityTimer::cancel() {
    // When a repeating action calls this, no loop timer is pending; the cleared generation is what
    // stops the re-arm.
    state_->generation.reset();
    if (state_->timer) clock_.loop().cancel(*state_->timer);
    state_->timer.reset();
}

void ActivityTimer::arm(const std::shared_ptr<State>& state, MainLoop& loop, double deadline,
                        std::uint64_t generation, std::optional<double> interval,
                        std::function<void()> action) {
    std::weak_ptr<State> weak = state;
    state->timer = loop.callAt(deadline, [weak, &loop, generation, interval, action = std::move(action)] {
        auto current = weak.lock();
        if (!current || current->generation != generation) return;
        current->timer.reset();
        if (!interval) {
            // Cleared before the action runs, so that a schedule() made inside it is not wiped out
            // afterwards.
            current->generation.reset();
            action();
            return;
        }
        // The action may cancel, reschedule or even destroy the timer.
        auto keep = action;
        keep();
        current = weak.lock();
        if (!current || current->generation != generation) return;
        const double step = std::isnan(*interval) ? 0.0 : *interval;
        // Counted from after the action: a 1 s repeat whose action takes 0.2 s starts about every
        // 1.2 s.
        const double next = loop.time().uptime() + std::max(step, kShortestInterval);
        arm(current, loop, std::min(next, loop.time().uptime() + kLongestWait), generation, interval,
            std::move(keep));
    });
}

}  // namespace base

#pragma once

#include <algorithm>
#include <functional>
#include <optional>

namespace orvanta {

// The limits of one access object to another application's tree: no call starts at or after the
// deadline, no more than `callLimit` calls are made, and none waits longer than `callTimeout`
// or past the deadline. Times are seconds of the continuous clock `uptime`.
class AXCallBudget {
public:
    AXCallBudget(double deadline, int callLimit, double callTimeout, std::function<double()> uptime)
        : deadline_(deadline), callLimit_(callLimit), callTimeout_(callTimeout), uptime_(std::move(uptime)) {}

    // Counts one call and gives its time-out; none when the deadline or the budget is spent.
    std::optional<double> spend() {
        const double remaining = deadline_ - uptime_();
        if (!(remaining > 0) || calls_ >= callLimit_) return std::nullopt;
        ++calls_;
        return std::min(callTimeout_, remaining);
    }

    int calls() const { return calls_; }
    double deadline() const { return deadline_; }

private:
    double deadline_;
    int callLimit_;
    double callTimeout_;
    std::function<double()> uptime_;
    int calls_ = 0;
};

}  // namespace orvanta

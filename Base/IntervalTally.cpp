/*
 * Restarts the interval lazily, on the first event at or past its end, and keeps leftOut_ across
 * the restart.
 */
#include "Base/IntervalTally.hpp"

#include <utility>

namespace base {

std::optional<int> IntervalTally::count(double now) {
    if (!intervalStart_ || now - *intervalStart_ >= interval_) {
        intervalStart_ = now;
        lines_ = 0;
    }
    if (lines_ >= linesPerInterval_) {
        ++leftOut_;
        return std::nullopt;
    }
    ++lines_;
    // With one line per 10 seconds, events at 0, 1, 2 and 10 return 1, none, none and 3.
    return std::exchange(leftOut_, 0) + 1;
}

int IntervalTally::takeLeftOut() {
    return std::exchange(leftOut_, 0);
}

std::optional<double> IntervalTally::intervalEnd() const {
    if (!intervalStart_) return std::nullopt;
    return *intervalStart_ + interval_;
}

}  // namespace base

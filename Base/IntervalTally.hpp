#pragma once

#include <optional>

namespace base {

// Counts events that anyone on the network can cause as often as they like, and says which of
// them get a log line of their own: at most `linesPerInterval` in an interval that begins with
// its first line. The events in between are counted, and the next line that is due carries how
// many there were, so a flood costs the log a constant per interval and its size is still told.
class IntervalTally {
public:
    explicit IntervalTally(double interval, int linesPerInterval = 1)
        : interval_(interval), linesPerInterval_(linesPerInterval) {}

    // Counts one event at `now` (seconds on any monotonic clock). When it gets a line: the events
    // since the previous line, this one included (1 when none was left out); none otherwise.
    std::optional<int> count(double now);
    // The events left out since the last line, which are then forgotten: for a summary once the
    // interval is over, when no later event came to carry them.
    int takeLeftOut();
    int leftOut() const { return leftOut_; }
    // When the current interval ends; none before the first line.
    std::optional<double> intervalEnd() const;

private:
    double interval_;
    int linesPerInterval_;
    std::optional<double> intervalStart_;
    int lines_ = 0;
    int leftOut_ = 0;
};

}  // namespace base

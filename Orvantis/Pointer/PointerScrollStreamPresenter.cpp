/*
 * Queues scroll streams and plays them out oldest first along one accumulated offset. Input moves
 * `logical` and the timeline; step asks the timeline for a position, and emitMovement sends the
 * difference from `presented`. An ended stream stays queued until the playhead passes its end
 * time, so a later stream's events cannot overtake its end. Only the newest stream can be open.
 */
#include "Orvantis/Pointer/PointerScrollStreamPresenter.hpp"

#include <cmath>
#include <limits>

namespace orvanta {

void PointerScrollStreamPresenter::beginStream(bool isMomentum, std::uint64_t senderTimeMicros,
                                               bool anchorAtNewest) {
    // A new stream closes one left open, with the end phase of its own kind.
    if (!streams_.empty() && !streams_.back().endPosition) {
        endLastStream(streams_.back().isMomentum ? PointerScrollPhase::momentumEnded
                                                 : PointerScrollPhase::ended);
    }
    // Offsets restart at zero only when nothing is queued; otherwise the waiting ends still refer
    // to the current offset and timeline.
    if (streams_.empty()) {
        logical = presented = PointerPoint{};
        timeline_.clearWaypoints();
        // Anchor one packet gap before the first input so that its delta is spread over a gap
        // instead of jumping.
        const std::uint64_t start = anchorAtNewest ? newestTimeMicros : senderTimeMicros;
        const auto gap = timeline_.smoothedGapMicros()
                             ? static_cast<std::uint64_t>(*timeline_.smoothedGapMicros())
                             : std::uint64_t{16667};
        // With a start of 1000000 and a gap of 16667 the anchor is 983333. A gap larger than the
        // start gives 0 instead of wrapping.
        const std::uint64_t anchor = gap > start ? 0 : start - gap;
        timeline_.append(anchor, std::nullopt, PointerPoint{});
        newestTimeMicros = anchor;
    }
    streams_.push_back(Stream{isMomentum, false, std::nullopt, 0, PointerScrollPhase::ended});
}

void PointerScrollStreamPresenter::endLastStream(PointerScrollPhase phase) {
    // A second end is ignored, so the first end's position, time and phase stand.
    if (streams_.empty() || streams_.back().endPosition) return;
    Stream& stream = streams_.back();
    stream.endPosition = logical;
    stream.endTimeMicros = newestTimeMicros;
    stream.endPhase = phase;
}

void PointerScrollStreamPresenter::emitMovement(PointerPoint target, Events& events) {
    if (streams_.empty()) return;
    Stream& oldest = streams_.front();
    const double dx = target.x - presented.x;
    const double dy = target.y - presented.y;
    // The first event goes out even with a zero delta, so a begin phase precedes any change or
    // end.
    if (!oldest.hasBegun) {
        oldest.hasBegun = true;
        events.push_back(
            Event{dx, dy, oldest.isMomentum ? PointerScrollPhase::momentumBegan : PointerScrollPhase::began});
    } else if (dx != 0 || dy != 0) {
        events.push_back(Event{
            dx, dy, oldest.isMomentum ? PointerScrollPhase::momentumChanged : PointerScrollPhase::changed});
    }
    presented = target;
}

void PointerScrollStreamPresenter::appendEnd(const Stream& stream, Events& events) {
    // The remaining distance is sent first, so the end event itself carries no movement.
    emitMovement(*stream.endPosition, events);
    events.push_back(Event{0, 0, stream.endPhase});
}

PointerScrollStreamPresenter::Events PointerScrollStreamPresenter::step(std::optional<double> now,
                                                                        double frameDuration) {
    Events events;
    if (streams_.empty()) return events;
    PointerPoint position = logical;
    // Without a playhead the horizon stays infinite, so ended streams finish in this very step.
    double horizon = std::numeric_limits<double>::infinity();
    if (interpolates_) {
        if (auto sampled = timeline_.sample(now, std::nullopt, frameDuration)) {
            position = *sampled;
            horizon = timeline_.playheadMicros().value_or(std::numeric_limits<double>::infinity());
        }
    }
    if (!streams_.front().endPosition) {
        pendingEndFrames_ = 0;
    } else if (++pendingEndFrames_ > maximumPendingEndFrames) {
        return flush();
    }
    while (!streams_.empty()) {
        const Stream& oldest = streams_.front();
        // An end at 500000 waits while the playhead is at 490000 and is released at 510000; the
        // loop then gives the remaining movement to the next stream.
        if (!oldest.endPosition || static_cast<double>(oldest.endTimeMicros) > horizon) {
            emitMovement(position, events);
            return events;
        }
        appendEnd(oldest, events);
        streams_.erase(streams_.begin());
        pendingEndFrames_ = 0;
    }
    return events;
}

PointerScrollStreamPresenter::Events PointerScrollStreamPresenter::flush() {
    Events events;
    while (!streams_.empty()) {
        if (!streams_.front().endPosition) {
            emitMovement(logical, events);
            break;
        }
        appendEnd(streams_.front(), events);
        streams_.erase(streams_.begin());
    }
    pendingEndFrames_ = 0;
    timeline_.clearWaypoints();
    // Presentation of a stream still open continues from where it stands.
    if (!streams_.empty()) timeline_.append(newestTimeMicros, std::nullopt, logical);
    return events;
}

// Takes the shift that the timeline's append returns, keeping end times comparable with the
// playhead. Open streams have no end time yet.
void PointerScrollStreamPresenter::shiftEndTimes(std::uint64_t shift) {
    for (Stream& stream : streams_) {
        if (stream.endPosition) stream.endTimeMicros += shift;
    }
}

}  // namespace orvanta

/*
 * Smooths unevenly arriving pointer samples into a position for each display frame. Appending
 * stores a waypoint on the sender's clock and updates estimates of the usual gap, the clock offset
 * and the lateness of packets. Sampling turns these into a playback delay, advances a playhead
 * that trails the newest waypoint, and interpolates between the two waypoints around it. Waypoint
 * times must stay strictly increasing, and the playhead moves only forward until the waypoints are
 * cleared.
 */
#include "Orvantis/Pointer/PointerInterpolationTimeline.hpp"

#include <algorithm>
#include <cmath>

namespace orvanta {

namespace {

constexpr double defaultGapMicros = 16667;
constexpr std::uint64_t steadyGapLimitMicros = 50000;
constexpr std::uint64_t pauseGapMicros = 100000;
constexpr double snapErrorMicros = 100000;
constexpr double maximumElapsedReceiveMicros = 3000000;

}  // namespace

// Waits about one and a half gaps so that a next waypoint is usually there to move towards. With
// no gap learned and no clock estimate that is 1.5 * 16667, about 25 ms; with an estimate and 5 ms
// of lateness it is about 30 ms.
double PointerInterpolationTimeline::playbackDelay() const {
    const double gap = smoothedGapMicros_.value_or(defaultGapMicros);
    if (!receiverClockOffsetMicros_) return std::min(40000.0, std::max(10000.0, 1.5 * gap));
    return std::min(60000.0, lateArrivalMicros_ + std::max(16000.0, 1.5 * gap));
}

// Returns how far the older waypoints were moved in time, which is 0 unless a pause was closed up.
std::uint64_t PointerInterpolationTimeline::append(std::uint64_t timeMicros,
                                                   std::optional<std::uint64_t> receivedMicros,
                                                   PointerPoint position) {
    std::uint64_t shift = 0;
    if (!waypoints_.empty()) {
        Waypoint& newest = waypoints_.back();
        // Late or repeated samples only correct where the newest one lies.
        if (timeMicros <= newest.timeMicros) {
            // Keeping the old time preserves the strict order, and the early return keeps the late
            // packet out of the clock estimate.
            newest.position = position;
            return 0;
        }
        const std::uint64_t gap = timeMicros - newest.timeMicros;
        // Gaps above 50 ms don't count as ordinary spacing and stay out of the average. Those up
        // to 100 ms aren't treated as a pause either.
        if (gap <= steadyGapLimitMicros) {
            const double sample = static_cast<double>(gap);
            // Moves a tenth of the way to each new gap: from 16000, a gap of 20000 gives 16400.
            smoothedGapMicros_ =
                smoothedGapMicros_ ? *smoothedGapMicros_ + 0.1 * (sample - *smoothedGapMicros_) : sample;
        } else if (receivedMicros && gap > pauseGapMicros) {
            // A pause: move the old samples up to one ordinary gap before the new one, so that
            // playback resumes smoothly instead of crawling through the silence.
            const auto usual = smoothedGapMicros_
                                   ? static_cast<std::uint64_t>(std::round(*smoothedGapMicros_))
                                   : static_cast<std::uint64_t>(defaultGapMicros);
            // For a gap of 500000 and a usual 16667 the shift is 483333. Either branch stays below
            // the gap, so the old waypoints remain earlier than the new one.
            shift = usual > 0 && usual < gap ? gap - usual : gap - 1;
            for (Waypoint& waypoint : waypoints_) waypoint.timeMicros += shift;
            // The playhead moves with the waypoints, so the displayed position doesn't jump.
            if (playheadMicros_) {
                *playheadMicros_ += static_cast<double>(shift);
                isPrimingAfterPause_ = true;
            }
            easedUnderrunAt_.reset();
        }
    }
    if (receivedMicros) updateClockEstimate(timeMicros, *receivedMicros);
    waypoints_.push_back(Waypoint{timeMicros, position});
    return shift;
}

void PointerInterpolationTimeline::updateClockEstimate(std::uint64_t timeMicros,
                                                       std::uint64_t receivedMicros) {
    // Stays 0 for the first packet or one received out of order, so the offset can't rise and the
    // lateness can't decay on it.
    double elapsed = 0;
    if (lastReceiptMicros_ && receivedMicros > *lastReceiptMicros_) {
        elapsed =
            std::min(static_cast<double>(receivedMicros - *lastReceiptMicros_), maximumElapsedReceiveMicros);
    }
    lastReceiptMicros_ = lastReceiptMicros_ ? std::max(*lastReceiptMicros_, receivedMicros) : receivedMicros;
    // Holds the difference between the two clocks as well as the transit time, so it may be
    // negative.
    const double delay = static_cast<double>(receivedMicros) - static_cast<double>(timeMicros);
    // Follow the least-delayed packets, rising by at most 1% of the time that passed.
    const double previousOffset = receiverClockOffsetMicros_.value_or(delay);
    // From 5000, after 16000 elapsed, a delay of 9000 raises the offset only to 5160 and the other
    // 3840 counts as lateness. A smaller delay is taken over at once.
    const double offset = std::min(delay, previousOffset + 0.01 * elapsed);
    receiverClockOffsetMicros_ = offset;
    const double decayed = std::max(lateArrivalMicros_ - 0.02 * elapsed, 0.0);
    // Lateness grows by at most 15 ms per packet, so a single packet 40 ms late raises it from 0
    // to only 15000.
    lateArrivalMicros_ =
        std::min(std::max(decayed, delay - offset), std::min(lateArrivalMicros_ + 15000, 60000.0));
}

std::optional<PointerPoint> PointerInterpolationTimeline::sample(std::optional<double> now,
                                                                 std::optional<double> catchUpWindow,
                                                                 double frameDuration) {
    if (waypoints_.empty()) return std::nullopt;
    if (waypoints_.size() == 1) {
        playheadMicros_ = static_cast<double>(waypoints_.front().timeMicros);
        return waypoints_.front().position;
    }
    const auto oldest = static_cast<double>(waypoints_.front().timeMicros);
    const bool clockDriven = now && receiverClockOffsetMicros_;
    // Brings the current time, in seconds, onto the sender's clock in microseconds. Without a time
    // or an offset the target just trails the newest waypoint.
    const double target = clockDriven ? *now * 1e6 - *receiverClockOffsetMicros_ - playbackDelay()
                                      : static_cast<double>(waypoints_.back().timeMicros) - playbackDelay();
    const double playhead = std::max(nextPlayhead(target, clockDriven, catchUpWindow, frameDuration), oldest);
    playheadMicros_ = playhead;

    // Drops waypoints until the playhead lies in the first segment, always leaving one as the
    // resting position.
    while (waypoints_.size() >= 2 && playhead >= static_cast<double>(waypoints_[1].timeMicros))
        waypoints_.popFront();
    if (waypoints_.size() == 1) return waypoints_.front().position;
    const Waypoint& from = waypoints_[0];
    const Waypoint& to = waypoints_[1];
    if (from.timeMicros == to.timeMicros) return to.position;
    const double span = static_cast<double>(to.timeMicros - from.timeMicros);
    // A playhead at 4000 between waypoints at 0 and 16000 gives 0.25, so x going from 10 to 18 is
    // shown as 12.
    const double u = std::clamp((playhead - static_cast<double>(from.timeMicros)) / span, 0.0, 1.0);
    return PointerPoint{from.position.x + u * (to.position.x - from.position.x),
                        from.position.y + u * (to.position.y - from.position.y)};
}

double PointerInterpolationTimeline::nextPlayhead(double target, bool clockDriven,
                                                  std::optional<double> catchUpWindow, double frameDuration) {
    const double frameMicros = frameDuration * 1e6;
    const auto newest = static_cast<double>(waypoints_.back().timeMicros);
    // Catching up ignores the target and covers a share of the remaining distance, but at least
    // one frame. With 10 ms frames, a 50 ms window and 100000 left, it advances 20000.
    if (catchUpWindow) {
        const double current = playheadMicros_.value_or(static_cast<double>(waypoints_.front().timeMicros));
        const double window = std::max(frameDuration, *catchUpWindow);
        const double ratio = window > 0 ? std::min(1.0, frameDuration / window) : 1.0;
        return std::min(newest, current + std::max(frameMicros, (newest - current) * ratio));
    }
    if (!playheadMicros_)
        return std::min(newest, std::max(target, static_cast<double>(waypoints_.front().timeMicros)));

    const double current = *playheadMicros_;
    double candidate = 0;
    if (isPrimingAfterPause_ && clockDriven) {
        // After a pause, hold until the clock-driven target has caught up with the playhead.
        isPrimingAfterPause_ = current >= target;
        // While the target lies behind, the final max below turns it into standing still.
        candidate = target;
    } else {
        const double next = current + frameMicros;
        const double error = target - next;
        // More than 100 ms behind, easing would take too long, so the playhead jumps. Being ahead
        // never triggers this.
        if (error > snapErrorMicros) {
            candidate = target;
        } else if (!clockDriven) {
            candidate = next + 0.12 * error;
        } else {
            // Correcting by at most 35% of a frame hides the speed change: with a 16000 frame and
            // an error of 80000, the 9600 is cut to 5600 and the playhead advances 21600.
            candidate = next + std::clamp(0.12 * error, -0.35 * frameMicros, 0.35 * frameMicros);
            // Running out of samples at a high frame rate: close most of the distance once per
            // newest sample rather than stalling on it.
            const std::uint64_t newestTime = waypoints_.back().timeMicros;
            if (frameDuration <= 0.02 && candidate >= newest && newest > current &&
                easedUnderrunAt_ != newestTime) {
                // With 10000 left this moves 6500 and keeps some motion for the next frame in case
                // no new sample arrives.
                candidate = current + 0.65 * (newest - current);
                easedUnderrunAt_ = newestTime;
            }
        }
    }
    // Never runs backwards and never passes the newest waypoint, so nothing is extrapolated.
    return std::max(current, std::min(newest, candidate));
}

// Compares positions rather than times, since waypoints that all lie on the same spot leave
// nothing to show.
bool PointerInterpolationTimeline::hasPendingMotion() const {
    if (waypoints_.size() < 2) return false;
    const PointerPoint newest = waypoints_.back().position;
    for (std::size_t index = 0; index + 1 < waypoints_.size(); ++index) {
        const PointerPoint position = waypoints_[index].position;
        if (!(position.x == newest.x && position.y == newest.y)) return true;
    }
    return false;
}

// Keeps the gap, clock offset and lateness estimates, so the next motion starts with the delay
// already learned.
void PointerInterpolationTimeline::clearWaypoints() {
    waypoints_.clear();
    playheadMicros_.reset();
    easedUnderrunAt_.reset();
    isPrimingAfterPause_ = false;
}

}  // namespace orvanta

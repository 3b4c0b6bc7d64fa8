#pragma once

#include <cstdint>
#include <optional>

#include "Orvantis/Pointer/BoundedList.hpp"
#include "Orvantis/Pointer/PointerPoint.hpp"

namespace orvanta {

// Replays samples stamped on the phone's clock smoothly on the display refresh. It keeps the
// newest samples, learns the typical packet gap, the receive-minus-send clock offset and how late
// packets recently arrived, and moves a playhead that trails the newest sample by an adaptive
// delay; positions are interpolated linearly at the playhead. Holds no clock of its own.
class PointerInterpolationTimeline {
public:
    struct Waypoint {
        std::uint64_t timeMicros = 0;  // sender clock
        PointerPoint position{};
        bool operator==(const Waypoint&) const = default;
    };

    static constexpr std::size_t maximumWaypoints = 24;

    // How far behind the newest sample the playhead aims, in microseconds.
    double playbackDelay() const;
    // Adds a sample; returns the shift applied to older samples after a pause (0 when none).
    std::uint64_t append(std::uint64_t timeMicros, std::optional<std::uint64_t> receivedMicros,
                         PointerPoint position);
    // The position to present at local time `now` (seconds) for a frame of `frameDuration`
    // seconds; with a catch-up window the playhead reaches the newest sample within about it.
    std::optional<PointerPoint> sample(std::optional<double> now, std::optional<double> catchUpWindow,
                                       double frameDuration);
    bool hasPendingMotion() const;

    // Forgets the samples and the playhead but keeps what was learnt about the phone's timing.
    void clearWaypoints();

    const BoundedList<Waypoint, maximumWaypoints>& waypoints() const { return waypoints_; }
    std::optional<double> playheadMicros() const { return playheadMicros_; }
    std::optional<double> smoothedGapMicros() const { return smoothedGapMicros_; }
    std::optional<double> receiverClockOffsetMicros() const { return receiverClockOffsetMicros_; }
    double lateArrivalMicros() const { return lateArrivalMicros_; }
    bool isPrimingAfterPause() const { return isPrimingAfterPause_; }

private:
    void updateClockEstimate(std::uint64_t timeMicros, std::uint64_t receivedMicros);
    double nextPlayhead(double target, bool clockDriven, std::optional<double> catchUpWindow,
                        double frameDuration);

    BoundedList<Waypoint, maximumWaypoints> waypoints_;
    std::optional<double> playheadMicros_;
    std::optional<double> smoothedGapMicros_;
    std::optional<double> receiverClockOffsetMicros_;
    std::optional<std::uint64_t> lastReceiptMicros_;
    double lateArrivalMicros_ = 0;
    std::optional<std::uint64_t> easedUnderrunAt_;
    bool isPrimingAfterPause_ = false;
};

}  // namespace orvanta

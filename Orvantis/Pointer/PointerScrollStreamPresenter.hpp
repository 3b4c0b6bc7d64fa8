#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Orvantis/Pointer/BoundedList.hpp"
#include "Orvantis/Pointer/PointerEnumerations.hpp"
#include "Orvantis/Pointer/PointerInterpolationTimeline.hpp"
#include "Orvantis/Pointer/PointerPoint.hpp"

namespace orvanta {

// Turns scroll gestures, each a stream of phased deltas, into per-frame scroll events with
// correct begin, change and end phases, following one interpolation timeline of the accumulated
// scroll offset.
class PointerScrollStreamPresenter {
public:
    struct Event {
        double deltaX = 0;
        double deltaY = 0;
        PointerScrollPhase phase = PointerScrollPhase::changed;
        bool operator==(const Event&) const = default;
    };
    using Events = std::vector<Event>;

    struct Stream {
        bool isMomentum = false;
        bool hasBegun = false;
        std::optional<PointerPoint> endPosition{};  // none while the stream is open
        std::uint64_t endTimeMicros = 0;
        PointerScrollPhase endPhase = PointerScrollPhase::ended;
    };

    // A stream end the playhead never reaches is forced out after this many frames.
    static constexpr int maximumPendingEndFrames = 30;

    explicit PointerScrollStreamPresenter(bool interpolates = true) : interpolates_(interpolates) {}

    void beginStream(bool isMomentum, std::uint64_t senderTimeMicros, bool anchorAtNewest);
    void endLastStream(PointerScrollPhase phase);
    Events step(std::optional<double> now, double frameDuration);
    Events flush();
    void emitMovement(PointerPoint target, Events& events);

    bool interpolates() const { return interpolates_; }
    bool isIdle() const { return streams_.empty(); }
    const std::vector<Stream>& streams() const { return streams_; }
    std::optional<Stream> newestStream() const {
        if (streams_.empty()) return std::nullopt;
        return streams_.back();
    }
    PointerInterpolationTimeline& timeline() { return timeline_; }
    const PointerInterpolationTimeline& timeline() const { return timeline_; }

    // Moved by the sink as it accepts input.
    PointerPoint logical{};
    PointerPoint presented{};
    std::uint64_t newestTimeMicros = 0;

    // Shifts the end times of ended streams along with a paused timeline.
    void shiftEndTimes(std::uint64_t shift);
    int pendingEndFrames() const { return pendingEndFrames_; }

private:
    void appendEnd(const Stream& stream, Events& events);

    bool interpolates_;
    PointerInterpolationTimeline timeline_;
    std::vector<Stream> streams_;
    int pendingEndFrames_ = 0;
};

}  // namespace orvanta

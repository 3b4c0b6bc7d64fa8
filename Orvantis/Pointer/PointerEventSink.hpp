#pragma once

#include <cstdint>
#include <optional>

#include "Orvantis/Pointer/PointerEnumerations.hpp"
#include "Orvantis/Pointer/PointerTrace.hpp"

namespace orvanta {

// The buttons the phone holds, as a small set.
struct PointerButtons {
    bool left = false;
    bool right = false;

    bool contains(PointerButton button) const { return button == PointerButton::left ? left : right; }
    void set(PointerButton button, bool held) { (button == PointerButton::left ? left : right) = held; }
    bool empty() const { return !left && !right; }
    bool operator==(const PointerButtons&) const = default;
};

// The phone packet's timing for the next move: its sender time and, when known, when it arrived.
struct PointerMotionTiming {
    std::uint64_t senderMicros = 0;
    std::optional<std::uint64_t> receivedMicros{};
};

// What the pointer controller asks of the event sink.
class PointerEventSink {
public:
    virtual ~PointerEventSink() = default;

    virtual void beginMotion(std::optional<std::uint64_t> sessionID) = 0;
    virtual void resetMotionClock(std::uint64_t sessionID) = 0;
    virtual void primeMotionTimeline(std::uint64_t senderMicros, std::uint64_t receivedMicros,
                                     std::uint64_t sessionID) = 0;
    virtual void move(PointerButtons held, double dx, double dy) = 0;
    virtual void finishMotion() = 0;
    virtual void flushMotion() = 0;
    virtual void resetMotion() = 0;
    // False when an event could not be posted.
    virtual bool click(PointerButton button, int count) = 0;
    virtual bool setButton(PointerButton button, bool isDown) = 0;

    virtual void postScroll(PointerScrollPhase phase, bool suppressEmptyChange, double dx, double dy) = 0;
    virtual void submitScroll(PointerScrollPhase phase, std::uint64_t senderMicros, bool immediate,
                              std::optional<std::uint64_t> receivedMicros, double dx, double dy) = 0;
    virtual void resetScroll() = 0;
    virtual bool postTrackpadShortcut(PointerTrackpadAction action) = 0;

    // Written right before `move`: the packet being applied, and its timing (consumed by it).
    virtual void setTraceContext(std::optional<PointerTraceContext> context) = 0;
    virtual void setPendingMotionTiming(std::optional<PointerMotionTiming> timing) = 0;
};

}  // namespace orvanta

#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "Platform/ScreenGeometry.hpp"

namespace platform {

// Synthetic input events as the pointer sink builds them. The numbers are those of the phone
// protocol's own event model (types, buttons, phases, key codes and flags), so every poster sees
// exactly what was meant and translates it to its desktop in one place.
enum class MouseEventType : std::uint8_t {
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    rightMouseDragged = 7,
};

struct MouseEvent {
    MouseEventType type = MouseEventType::mouseMoved;
    ScreenPoint location{};  // absolute target
    int button = 0;          // 0 left, 1 right
    std::int64_t deltaX = 0;
    std::int64_t deltaY = 0;
    std::int64_t clickState = 0;

    bool operator==(const MouseEvent&) const = default;
};

// A continuous (pixel) scroll-wheel event.
struct ScrollWheelEvent {
    std::int32_t wheel1 = 0;  // vertical, clamped to 32 bits
    std::int32_t wheel2 = 0;  // horizontal
    std::int64_t pointDeltaAxis1 = 0;
    std::int64_t pointDeltaAxis2 = 0;
    int scrollPhase = 0;    // began 1, changed 2, ended 4, cancelled 8; 0 in momentum
    int momentumPhase = 0;  // began 1, changed 2, ended 3; 0 outside momentum

    bool operator==(const ScrollWheelEvent&) const = default;
};

enum class KeyEventType : std::uint8_t { keyDown = 10, keyUp = 11, flagsChanged = 12 };

// Key codes and modifier flags of the protocol's virtual key set.
struct KeyEvent {
    KeyEventType type = KeyEventType::keyDown;
    std::uint16_t keyCode = 0;
    std::uint64_t flags = 0;
    bool autorepeat = false;

    bool operator==(const KeyEvent&) const = default;
};

namespace keyflags {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t secondaryFn = 0x800000;
}  // namespace keyflags

using InputEvent = std::variant<MouseEvent, ScrollWheelEvent, KeyEvent>;

// Posts synthetic input to the desktop session. Confined to the thread that owns it.
class InputEventPoster {
public:
    virtual ~InputEventPoster() = default;
    // Whether events can reach the desktop now (a display that accepts synthetic input).
    virtual bool canPost() const = 0;
    // False when the event could not be posted.
    virtual bool post(const InputEvent& event) = 0;
    // Where the pointer is now; none without a display.
    virtual std::optional<ScreenPoint> pointerLocation() = 0;
    // True where the desktop takes motion only as deltas and keeps its real pointer on the monitors
    // itself: a move then goes out as the event's delta, `pointerLocation` is a guess, and whoever
    // builds the events must not keep that guess on the monitors, or motion towards an edge the
    // guess reached but the pointer did not would be lost.
    virtual bool movesRelatively() const { return false; }
};

}  // namespace platform

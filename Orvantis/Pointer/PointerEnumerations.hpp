/*
 * Defines the fixed sets of values that pointer commands carry and converts them to and from their
 * wire form. Each text table pairs enumerators with their names by position, and the lookups built
 * on it give no value for an unknown name. The predicates sort scroll phases and trackpad actions
 * into groups. Nothing here holds state.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Orvantis/Wire/RawValueTable.hpp"

namespace orvanta {

// The small enumerations every pointer type shares. Those with texts travel by their case name;
// the motion phase travels by its number, in JSON and in the binary packet alike.

enum class MotionPhase : std::uint8_t { began = 0, changed = 1, ended = 2, cancelled = 3 };

// Checks the range on the full 64-bit number before the cast, so 256 is refused instead of
// narrowing to 0 and passing as began.
constexpr std::optional<MotionPhase> motionPhaseFromNumber(std::int64_t number) {
    if (number < 0 || number > 3) return std::nullopt;
    return static_cast<MotionPhase>(number);
}

enum class PointerButton { left, right };

// The texts must stay in declaration order; swapping two here or in the enum alone would silently
// swap the buttons on the wire.
inline constexpr RawValueTable<PointerButton, 2> pointerButtonTexts{{"left", "right"}};

constexpr std::optional<PointerButton> pointerButtonFromRawValue(std::string_view text) {
    return pointerButtonTexts.parse(text);
}
// A button's bit in a button mask; 4 is a third bit that names no button.
constexpr std::uint16_t buttonMaskBit(PointerButton button) {
    // The bits don't overlap, so held buttons combine with or: left and right together make 1 | 2
    // = 3.
    return button == PointerButton::left ? 1 : 2;
}

enum class PointerScrollPhase {
    began,
    changed,
    ended,
    cancelled,
    momentumBegan,
    momentumChanged,
    momentumEnded
};

inline constexpr RawValueTable<PointerScrollPhase, 7> pointerScrollPhaseTexts{
    {"began", "changed", "ended", "cancelled", "momentumBegan", "momentumChanged", "momentumEnded"}};

constexpr std::optional<PointerScrollPhase> pointerScrollPhaseFromRawValue(std::string_view text) {
    return pointerScrollPhaseTexts.parse(text);
}
constexpr std::string_view rawValue(PointerScrollPhase phase) {
    return pointerScrollPhaseTexts.text(phase);
}
// Momentum has no cancelled phase of its own, so three phases close a stream while two open one.
constexpr bool isTerminal(PointerScrollPhase phase) {
    return phase == PointerScrollPhase::ended || phase == PointerScrollPhase::cancelled ||
           phase == PointerScrollPhase::momentumEnded;
}
constexpr bool beginsStream(PointerScrollPhase phase) {
    return phase == PointerScrollPhase::began || phase == PointerScrollPhase::momentumBegan;
}
// An ordinary scroll and its momentum are separate streams, each with its own begin and end.
constexpr bool isMomentum(PointerScrollPhase phase) {
    return phase == PointerScrollPhase::momentumBegan || phase == PointerScrollPhase::momentumChanged ||
           phase == PointerScrollPhase::momentumEnded;
}

enum class PointerTrackpadAction {
    back,
    forward,
    previousSpace,
    nextSpace,
    missionControl,
    appExpose,
    previousTab,
    nextTab
};

inline constexpr RawValueTable<PointerTrackpadAction, 8> pointerTrackpadActionTexts{
    {"back", "forward", "previousSpace", "nextSpace", "missionControl", "appExpose", "previousTab",
     "nextTab"}};

constexpr std::optional<PointerTrackpadAction> pointerTrackpadActionFromRawValue(std::string_view text) {
    return pointerTrackpadActionTexts.parse(text);
}
constexpr std::string_view rawValue(PointerTrackpadAction action) {
    return pointerTrackpadActionTexts.text(action);
}
constexpr bool isTabAction(PointerTrackpadAction action) {
    return action == PointerTrackpadAction::previousTab || action == PointerTrackpadAction::nextTab;
}

}  // namespace orvanta

#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// Kernel input-event key codes (linux/input-event-codes.h) of the keys this program presses.
namespace evdev {
inline constexpr int escape = 1;
inline constexpr int backspace = 14;
inline constexpr int tab = 15;
inline constexpr int enter = 28;
inline constexpr int leftControl = 29;
inline constexpr int leftShift = 42;
inline constexpr int leftAlt = 56;
inline constexpr int space = 57;
inline constexpr int up = 103;
inline constexpr int left = 105;
inline constexpr int right = 106;
inline constexpr int down = 108;
inline constexpr int mute = 113;
inline constexpr int volumeDown = 114;
inline constexpr int volumeUp = 115;
inline constexpr int leftMeta = 125;
inline constexpr int rewind = 168;
inline constexpr int fastForward = 208;
inline constexpr int keyA = 30;
inline constexpr int buttonLeft = 272;
inline constexpr int buttonRight = 273;
}  // namespace evdev

// One key of a keyboard, pressed with or without Shift.
struct EvdevKeystroke {
    int code = 0;
    bool shift = false;
    bool operator==(const EvdevKeystroke&) const = default;
};

// The key that types the character on a US keyboard layout (the layout a session's virtual keyboard
// gets unless the desktop says otherwise): printable ASCII, newline (Enter) and tab. None for any
// other character: typing it by key would need the user's own layout, and a guess could type a
// different character than the one meant.
std::optional<EvdevKeystroke> usKeystrokeFor(char32_t character);

}  // namespace platform

#pragma once

#include <cstdint>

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

// The kernel's code of a key an XKB keymap names by its X key code.
constexpr int evdevCodeOf(std::uint32_t xkbKeycode) {
    return static_cast<int>(xkbKeycode) - 8;
}

}  // namespace platform

/*
 * Turns a character into the key press that types it on a US layout: a key code and whether Shift
 * is held. Space, newline and tab are answered first, other printable ASCII characters come from a
 * table, and the rest give none.
 */
#include "Platform/Linux/EvdevKeyboardLayout.hpp"

#include <array>
#include <string_view>

namespace platform {

namespace {

// Each row: the characters of one key unshifted and shifted, and the key's code.
struct UsLayoutKey {
    char plain;
    char shifted;
    int code;
};

// The 47 rows of two characters cover all 94 from 0x21 to 0x7E once each. The gaps in the codes,
// such as 14, 15, 28, 29 and 42, belong to keys that type none of these characters.
constexpr std::array<UsLayoutKey, 47> usLayoutKeys{{
    {'1', '!', 2},   {'2', '@', 3},  {'3', '#', 4},  {'4', '$', 5},  {'5', '%', 6},   {'6', '^', 7},
    {'7', '&', 8},   {'8', '*', 9},  {'9', '(', 10}, {'0', ')', 11}, {'-', '_', 12},  {'=', '+', 13},
    {'q', 'Q', 16},  {'w', 'W', 17}, {'e', 'E', 18}, {'r', 'R', 19}, {'t', 'T', 20},  {'y', 'Y', 21},
    {'u', 'U', 22},  {'i', 'I', 23}, {'o', 'O', 24}, {'p', 'P', 25}, {'[', '{', 26},  {']', '}', 27},
    {'a', 'A', 30},  {'s', 'S', 31}, {'d', 'D', 32}, {'f', 'F', 33}, {'g', 'G', 34},  {'h', 'H', 35},
    {'j', 'J', 36},  {'k', 'K', 37}, {'l', 'L', 38}, {';', ':', 39}, {'\'', '"', 40}, {'`', '~', 41},
    {'\\', '|', 43}, {'z', 'Z', 44}, {'x', 'X', 45}, {'c', 'C', 46}, {'v', 'V', 47},  {'b', 'B', 48},
    {'n', 'N', 49},  {'m', 'M', 50}, {',', '<', 51}, {'.', '>', 52}, {'/', '?', 53},
}};

}  // namespace

std::optional<EvdevKeystroke> usKeystrokeFor(char32_t character) {
    if (character == U' ') return EvdevKeystroke{evdev::space, false};
    if (character == U'\n') return EvdevKeystroke{evdev::enter, false};
    if (character == U'\t') return EvdevKeystroke{evdev::tab, false};
    // This must come before the narrowing cast: U+0141 cut down to one byte would be 0x41 and pass
    // for 'A'.
    if (character > 0x7E || character < 0x21) return std::nullopt;
    const char ascii = static_cast<char>(character);
    // 'a' matches the plain side of its row and gives code 30 without Shift; 'A' matches the
    // shifted side and gives 30 with it.
    for (const auto& key : usLayoutKeys) {
        if (key.plain == ascii) return EvdevKeystroke{key.code, false};
        if (key.shifted == ascii) return EvdevKeystroke{key.code, true};
    }
    return std::nullopt;
}

}  // namespace platform

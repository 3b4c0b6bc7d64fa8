#pragma once

#include <string_view>

namespace platform {

// The named keys a phone can press on this computer.
enum class NamedKey {
    returnKey,
    tab,
    space,
    backspace,
    escape,
    left,
    right,
    down,
    up,
    volumeUp,
    volumeDown,
    mute
};

// Synthetic keyboard input into the user's session. Calls are synchronous and safe from any thread.
class KeyEventPosting {
public:
    virtual ~KeyEventPosting() = default;

    // Whether synthetic key events can be posted at all right now.
    virtual bool canPostEvents() = 0;
    // One key-down and one key-up of the key; false when nothing was posted.
    virtual bool press(NamedKey key) = 0;
    // Types one user-perceived character (UTF-8), with the modifiers its keyboard mapping needs.
    virtual bool type(std::string_view character) = 0;
};

}  // namespace platform

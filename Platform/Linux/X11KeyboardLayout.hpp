#pragma once

#include <memory>
#include <optional>

#include "Platform/Linux/XkbKeyboardLayout.hpp"

using Display = struct _XDisplay;
struct xkb_context;
struct xkb_keymap;

namespace platform {

// The keyboard layout of an X server: its XKB keymap and the layout (group) now active. The keymap
// is read again after the server announced a new one (setxkbmap, a new keyboard, a changed key
// mapping), the active group is asked at each reading. Uses the caller's connection under the
// caller's lock, and reads its events: nothing else may wait for events on it.
class X11KeyboardLayout {
public:
    explicit X11KeyboardLayout(Display* display);
    ~X11KeyboardLayout();
    X11KeyboardLayout(const X11KeyboardLayout&) = delete;
    X11KeyboardLayout& operator=(const X11KeyboardLayout&) = delete;

    // None when the server has no XKB or its keymap cannot be read.
    std::shared_ptr<const XkbKeyboardLayout> current();

private:
    Display* display_;
    xkb_context* context_ = nullptr;
    int eventBase_ = -1;
    int deviceId_ = -1;
    bool stale_ = true;
    std::shared_ptr<const XkbKeyboardLayout> layout_;
};

}  // namespace platform

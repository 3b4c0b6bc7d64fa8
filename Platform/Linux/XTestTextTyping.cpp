#include "Platform/Linux/XTestTextTyping.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <vector>

#include "Platform/Linux/X11Properties.hpp"
#include "Platform/Linux/XConnectionLoss.hpp"

namespace platform {

namespace {

// Key symbols name Latin-1 characters by their code; everything else by code | 0x01000000.
unsigned long keySymbolOf(char32_t scalar) {
    if ((scalar >= 0x20 && scalar <= 0x7E) || (scalar >= 0xA0 && scalar <= 0xFF)) return scalar;
    return 0x01000000UL | scalar;
}

}  // namespace

XTestTextTyping::XTestTextTyping(std::optional<std::string> display) {
    bool hasXTest = false;
    display_ = XConnectionLoss::open(display ? display->c_str() : nullptr, [&](Display* opened) {
        hasXTest = queryXTest(opened);
        return true;
    });
    if (!hasXTest) return;
    // A key code with no symbols at all is free for us to borrow.
    int lowest = 0, highest = 0;
    XDisplayKeycodes(display_, &lowest, &highest);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(lowest), highest - lowest + 1, &perCode);
    if (map == nullptr) return;
    for (int code = highest; code >= lowest; --code) {
        bool empty = true;
        for (int column = 0; column < perCode; ++column) {
            if (map[(code - lowest) * perCode + column] != NoSymbol) empty = false;
        }
        if (empty) spareKeyCodes_.push_back(code);
    }
    XFree(map);
}

XTestTextTyping::~XTestTextTyping() {
    if (display_ == nullptr) return;
    for (const int code : spareKeyCodes_) {
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(display_, code, 1, &none, 1);
    }
    XSync(display_, False);
    XConnectionLoss::close(display_);
}

bool XTestTextTyping::pressCode(int keyCode) {
    const bool down = XTestFakeKeyEvent(display_, static_cast<unsigned>(keyCode), True, CurrentTime) != 0;
    const bool up = XTestFakeKeyEvent(display_, static_cast<unsigned>(keyCode), False, CurrentTime) != 0;
    XSync(display_, False);
    return down && up;
}

bool XTestTextTyping::press(unsigned long keySymbol) {
    const KeyCode existing = XKeysymToKeycode(display_, keySymbol);
    if (existing != 0 && XkbKeycodeToKeysym(display_, existing, 0, 0) == keySymbol)
        return pressCode(existing);
    const int code = spareKeyCodes_[nextSpare_];
    nextSpare_ = (nextSpare_ + 1) % spareKeyCodes_.size();
    KeySym symbols[2] = {keySymbol, keySymbol};
    XChangeKeyboardMapping(display_, code, 2, symbols, 1);
    XSync(display_, False);
    return pressCode(code);
}

// X events go to the focused window, not to a process: the caller checks the focus before each
// press.
bool XTestTextTyping::typeChunk(int, std::u16string_view chunk) {
    if (!canPostEvents()) return false;
    for (std::size_t index = 0; index < chunk.size(); ++index) {
        char32_t scalar = chunk[index];
        if (scalar >= 0xD800 && scalar <= 0xDBFF && index + 1 < chunk.size()) {
            scalar = 0x10000 + ((scalar - 0xD800) << 10) + (chunk[index + 1] - 0xDC00);
            ++index;
        }
        if (!press(keySymbolOf(scalar))) return false;
    }
    return true;
}

bool XTestTextTyping::pressDelete(int) {
    return canPostEvents() && press(XK_BackSpace);
}

}  // namespace platform

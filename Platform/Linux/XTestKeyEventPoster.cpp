/*
 * Resolves named keys, text and media keys to key codes and sends them as fake key events over one
 * display connection. The public calls hold the lock and go through connect() before they touch
 * the display, so the private methods rely on both. Text asks the current layout first; a symbol
 * that no key carries gets a borrowed key code, from a table that every path shares and that lasts
 * between calls. Each sequence of events ends in XSync, so the server has processed it before the
 * call returns.
 */
#include "Platform/Linux/XTestKeyEventPoster.hpp"

#include "Platform/Linux/X11Properties.hpp"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "Base/Utf8.hpp"
#include "Platform/Linux/XConnectionLoss.hpp"

namespace platform {
namespace {

KeySym keysymFor(NamedKey key) {
    switch (key) {
        case NamedKey::returnKey: return XK_Return;
        case NamedKey::tab: return XK_Tab;
        case NamedKey::space: return XK_space;
        case NamedKey::backspace: return XK_BackSpace;
        case NamedKey::escape: return XK_Escape;
        case NamedKey::left: return XK_Left;
        case NamedKey::right: return XK_Right;
        case NamedKey::down: return XK_Down;
        case NamedKey::up: return XK_Up;
        case NamedKey::volumeUp: return XF86XK_AudioRaiseVolume;
        case NamedKey::volumeDown: return XF86XK_AudioLowerVolume;
        case NamedKey::mute: return XF86XK_AudioMute;
    }
    // A value that no case names ends up here; keycodeFor turns NoSymbol into 0, and the press
    // then reports false.
    return NoSymbol;
}

// Latin-1 characters are their own keysyms; every other character has the Unicode keysym.
KeySym keysymForCodePoint(char32_t point) {
    if ((point >= 0x20 && point <= 0x7E) || (point >= 0xA0 && point <= 0xFF)) return point;
    // For example, U+00E9 stays 0xE9, while U+20AC becomes 0x010020AC.
    return 0x01000000 | point;
}

}  // namespace

XTestKeyEventPoster::~XTestKeyEventPoster() {
    // The layout was built on display_, so it goes while the connection is still open.
    layout_.reset();
    if (display_) XConnectionLoss::close(display_);
}

// A failed attempt leaves display_ null, so the next call tries again; once open, the same
// connection and layout serve all later calls.
bool XTestKeyEventPoster::connect() {
    if (display_) return true;
    ignoreXErrors();
    display_ = XConnectionLoss::open(displayName_.empty() ? nullptr : displayName_.c_str(), queryXTest);
    if (display_) layout_ = std::make_unique<X11KeyboardLayout>(display_);
    return display_ != nullptr;
}

bool XTestKeyEventPoster::canPostEvents() {
    std::lock_guard guard(lock_);
    return connect();
}

bool XTestKeyEventPoster::press(NamedKey key) {
    std::lock_guard guard(lock_);
    return connect() && tap(keysymFor(key));
}

bool XTestKeyEventPoster::type(std::string_view character) {
    auto points = base::decodeUtf8(character);
    // Malformed UTF-8 and empty text fail here, before the lock is taken or a display opened.
    if (!points || points->empty()) return false;
    std::lock_guard guard(lock_);
    if (!connect()) return false;
    // Every character's key is known before the first press: nothing is typed in part.
    const auto layout = layout_->current();
    std::vector<LayoutKeystroke> strokes;
    for (const char32_t point : *points) {
        if (auto stroke = layout ? layout->keystrokeFor(point) : std::nullopt) {
            strokes.push_back(std::move(*stroke));
        } else if (const auto code = borrowedKeycodeFor(keysymForCodePoint(point))) {
            // No modifiers are needed: a borrowed code carries its symbol with and without Shift.
            strokes.push_back({.keycode = code});
        } else {
            return false;
        }
    }
    bool posted = true;
    // tap() stands before `&& posted` so that one failed stroke does not skip the ones after it.
    for (const auto& stroke : strokes) posted = tap(stroke) && posted;
    return posted;
}

static KeySym keysymFor(SystemKey key) {
    switch (key) {
        case SystemKey::volumeUp: return XF86XK_AudioRaiseVolume;
        case SystemKey::volumeDown: return XF86XK_AudioLowerVolume;
        case SystemKey::mute: return XF86XK_AudioMute;
        case SystemKey::rewind: return XF86XK_AudioRewind;
        case SystemKey::fastForward: return XF86XK_AudioForward;
    }
    return NoSymbol;
}

bool XTestKeyEventPoster::post(SystemKey key, SystemKeyPhase phase) {
    std::lock_guard guard(lock_);
    if (!connect()) return false;
    const KeyCode code = keycodeFor(keysymFor(key));
    if (code == 0) return false;
    bool posted = true;
    // A press of a key that is already down is dropped by the server; a repeat is therefore a
    // release and a press, as the server's own auto-repeat delivers it.
    if (phase == SystemKeyPhase::keyRepeat) posted = XTestFakeKeyEvent(display_, code, False, CurrentTime);
    // Every phase but keyUp ends with the key down, so the caller has to send keyUp in the end.
    posted = XTestFakeKeyEvent(display_, code, phase == SystemKeyPhase::keyUp ? False : True, CurrentTime) &&
             posted;
    XSync(display_, False);
    return posted;
}

// XKeysymToKeycode also finds a symbol that needs Shift, and the code alone does not say so. This
// fits only symbols that can be pressed without modifiers; characters take theirs from the layout.
unsigned char XTestKeyEventPoster::keycodeFor(unsigned long keysym) {
    if (keysym == NoSymbol) return 0;
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    return code != 0 ? code : borrowedKeycodeFor(keysym);
}

unsigned char XTestKeyEventPoster::borrowedKeycodeFor(unsigned long keysym) {
    // This also gives a character that occurs twice in one text the same code, instead of using up
    // two.
    if (const auto found = borrowed_.find(keysym); found != borrowed_.end()) return found->second;
    // A key code that carries nothing takes the symbol. It keeps it, so that the receiving
    // application, which translates the code later, still finds the symbol, and the next press of
    // the same character reuses it.
    int minimum = 0;
    int maximum = 0;
    XDisplayKeycodes(display_, &minimum, &maximum);
    int perCode = 0;
    // The map has one row of perCode symbols for each key code, starting at minimum. With minimum
    // 8 and perCode 7, level 2 of code 200 is at (200 - 8) * 7 + 2 = 1346.
    KeySym* map =
        XGetKeyboardMapping(display_, static_cast<KeyCode>(minimum), maximum - minimum + 1, &perCode);
    if (!map) return 0;
    KeyCode borrowed = 0;
    // A code borrowed earlier now has symbols in the server's map, so it is not empty and cannot
    // be lent twice.
    for (int candidate = maximum; candidate >= minimum && borrowed == 0; --candidate) {
        bool empty = true;
        for (int level = 0; level < perCode; ++level) {
            if (map[(candidate - minimum) * perCode + level] != NoSymbol) empty = false;
        }
        if (empty) borrowed = static_cast<KeyCode>(candidate);
    }
    XFree(map);
    if (borrowed == 0) return 0;
    // The symbol fills both the plain and the shifted level, so a Shift held by the user does not
    // change what is typed.
    KeySym symbols[2] = {keysym, keysym};
    XChangeKeyboardMapping(display_, borrowed, 2, symbols, 1);
    XSync(display_, False);
    borrowed_.emplace(keysym, borrowed);
    return borrowed;
}

// Named keys are on the first level of every layout.
bool XTestKeyEventPoster::tap(unsigned long keysym) {
    const KeyCode code = keycodeFor(keysym);
    return code != 0 && tap(LayoutKeystroke{.keycode = code});
}

// Modifiers go down in order and come up in reverse, around the key itself: with Shift as the only
// one, Shift down, key down, key up, Shift up. The releases are sent even when an earlier event
// failed, so that no key is left held.
bool XTestKeyEventPoster::tap(const LayoutKeystroke& stroke) {
    bool posted = true;
    for (const auto modifier : stroke.modifiers)
        posted = XTestFakeKeyEvent(display_, modifier, True, CurrentTime) && posted;
    posted = XTestFakeKeyEvent(display_, stroke.keycode, True, CurrentTime) && posted;
    posted = XTestFakeKeyEvent(display_, stroke.keycode, False, CurrentTime) && posted;
    for (auto modifier = stroke.modifiers.rbegin(); modifier != stroke.modifiers.rend(); ++modifier)
        posted = XTestFakeKeyEvent(display_, *modifier, False, CurrentTime) && posted;
    XSync(display_, False);
    return posted;
}

}  // namespace platform

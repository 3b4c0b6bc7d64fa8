/*
 * Types UTF-16 text by first resolving a whole chunk in plan() and then pressing its characters
 * one by one, each as a layout keystroke or through a spare key code remapped just before the
 * press. The constructor gathers the spare codes; an empty list means nothing can be posted, and
 * the check for it must come before any press. No lock is taken, though the turn of the spare
 * codes and the server's mapping change as text is typed, so calls must not overlap.
 */
#include "Platform/Linux/XTestTextTyping.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Platform/Linux/X11Properties.hpp"
#include "Platform/Linux/XConnectionLoss.hpp"

namespace platform {

namespace {

// Key symbols name Latin-1 characters by their code; everything else by code | 0x01000000.
unsigned long keySymbolOf(char32_t scalar) {
    if ((scalar >= 0x20 && scalar <= 0x7E) || (scalar >= 0xA0 && scalar <= 0xFF)) return scalar;
    // For example, U+1F600 becomes 0x0101F600.
    return 0x01000000UL | scalar;
}

std::u32string xtestTypingScalarsOf(std::u16string_view text) {
    std::u32string scalars;
    for (std::size_t index = 0; index < text.size(); ++index) {
        char32_t scalar = text[index];
        if (scalar >= 0xD800 && scalar <= 0xDBFF && index + 1 < text.size()) {
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, one scalar and so
            // one press.
            scalar = 0x10000 + ((scalar - 0xD800) << 10) + (text[index + 1] - 0xDC00);
            ++index;
        }
        scalars.push_back(scalar);
    }
    return scalars;
}

}  // namespace

XTestTextTyping::XTestTextTyping(std::optional<std::string> display) {
    bool hasXTest = false;
    // The callback accepts the display either way and only notes whether XTEST is there. Without
    // it spareKeyCodes_ stays empty, so canPostEvents() is false, and the destructor still closes
    // the connection.
    display_ = XConnectionLoss::open(display ? display->c_str() : nullptr, [&](Display* opened) {
        hasXTest = queryXTest(opened);
        return true;
    });
    if (!hasXTest) return;
    layout_ = std::make_unique<X11KeyboardLayout>(display_);
    // A key code with no symbols at all is free for us to borrow.
    int lowest = 0, highest = 0;
    XDisplayKeycodes(display_, &lowest, &highest);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(lowest), highest - lowest + 1, &perCode);
    if (map == nullptr) return;
    for (int code = highest; code >= lowest; --code) {
        bool empty = true;
        for (int column = 0; column < perCode; ++column) {
            // Rows start at the lowest code: with lowest 8 and perCode 7, the row of code 255
            // begins at (255 - 8) * 7 = 1729.
            if (map[(code - lowest) * perCode + column] != NoSymbol) empty = false;
        }
        if (empty) spareKeyCodes_.push_back(code);
    }
    XFree(map);
}

XTestTextTyping::~XTestTextTyping() {
    if (display_ == nullptr) return;
    // Which codes were lent is not recorded, so all are cleared; those never lent were empty from
    // the start.
    for (const int code : spareKeyCodes_) {
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(display_, code, 1, &none, 1);
    }
    // The server handles the cleared mappings before the connection closes.
    XSync(display_, False);
    layout_.reset();
    XConnectionLoss::close(display_);
}

bool XTestTextTyping::pressCode(int keyCode) {
    const bool down = XTestFakeKeyEvent(display_, static_cast<unsigned>(keyCode), True, CurrentTime) != 0;
    // The release is sent even if the press failed, so the key is not left down.
    const bool up = XTestFakeKeyEvent(display_, static_cast<unsigned>(keyCode), False, CurrentTime) != 0;
    XSync(display_, False);
    return down && up;
}

bool XTestTextTyping::press(unsigned long keySymbol) {
    const KeyCode existing = XKeysymToKeycode(display_, keySymbol);
    // pressCode() holds no modifiers, so a key serves only if its first level is the symbol. On a
    // US layout the key found for 'A' has 'a' there, so 'A' would take a spare code.
    if (existing != 0 && XkbKeycodeToKeysym(display_, existing, 0, 0) == keySymbol)
        return pressCode(existing);
    // Callers have passed canPostEvents(), so the list is not empty here and the modulo below is
    // valid. Three spare codes are used as 0, 1, 2, 0.
    const int code = spareKeyCodes_[nextSpare_];
    nextSpare_ = (nextSpare_ + 1) % spareKeyCodes_.size();
    // Both the plain and the shifted level get the symbol, so a held Shift does not alter it.
    KeySym symbols[2] = {keySymbol, keySymbol};
    XChangeKeyboardMapping(display_, code, 2, symbols, 1);
    XSync(display_, False);
    return pressCode(code);
}

bool XTestTextTyping::press(const LayoutKeystroke& stroke) {
    for (const auto modifier : stroke.modifiers) XTestFakeKeyEvent(display_, modifier, True, CurrentTime);
    const bool pressed = pressCode(static_cast<int>(stroke.keycode));
    for (auto modifier = stroke.modifiers.rbegin(); modifier != stroke.modifiers.rend(); ++modifier)
        XTestFakeKeyEvent(display_, *modifier, False, CurrentTime);
    XSync(display_, False);
    return pressed;
}

// An outer nullopt means that nothing can be posted; an inner one marks a character for a spare
// code. Entries follow the order of xtestTypingScalarsOf(), which typeChunk() relies on to match
// them by index.
std::optional<std::vector<std::optional<LayoutKeystroke>>> XTestTextTyping::plan(std::u16string_view text) {
    if (!canPostEvents()) return std::nullopt;
    const auto layout = layout_->current();
    std::vector<std::optional<LayoutKeystroke>> strokes;
    for (const char32_t scalar : xtestTypingScalarsOf(text)) {
        // Without a layout reading every character is left to the spare codes.
        auto stroke = layout ? layout->keystrokeFor(scalar) : std::nullopt;
        // A spare code carries what it was last lent for, and is lent again in turn.
        if (stroke &&
            std::find(spareKeyCodes_.begin(), spareKeyCodes_.end(), stroke->keycode) != spareKeyCodes_.end())
            stroke.reset();
        strokes.push_back(std::move(stroke));
    }
    return strokes;
}

bool XTestTextTyping::canType(std::u16string_view text) {
    // The characters themselves never make plan() fail, so this is true for any text, even an
    // empty one, whenever events can be posted.
    return plan(text).has_value();
}

bool XTestTextTyping::typesOnLayout(std::u16string_view text) {
    const auto strokes = plan(text);
    // Empty text counts as typed on the layout, provided events can be posted.
    return strokes && std::ranges::all_of(*strokes, [](const auto& stroke) { return stroke.has_value(); });
}

// X events go to the focused window, not to a process: the caller checks the focus before each
// press.
bool XTestTextTyping::typeChunk(int, std::u16string_view chunk) {
    const auto strokes = plan(chunk);
    if (!strokes) return false;
    const auto scalars = xtestTypingScalarsOf(chunk);
    for (std::size_t index = 0; index < scalars.size(); ++index) {
        const auto& stroke = (*strokes)[index];
        // The first failed press ends the chunk; the characters before it have already been typed,
        // and the result does not say how many.
        if (!(stroke ? press(*stroke) : press(keySymbolOf(scalars[index])))) return false;
    }
    return true;
}

bool XTestTextTyping::pressDelete(int) {
    // The check comes first because press() may need a spare code.
    return canPostEvents() && press(XK_BackSpace);
}

}  // namespace platform

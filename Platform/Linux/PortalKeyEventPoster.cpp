/*
 * Sends key presses through the remote desktop devices, by kernel key code or, for some
 * characters, by keysym. Text in its various encodings is decoded to code points and handed to
 * typeText(), which plans all keystrokes against the current layout before it sends the first. The
 * methods that send keys first ask canPostEvents() and return false without it. Their result is
 * true only if every call to the devices succeeded.
 */
#include "Platform/Linux/PortalKeyEventPoster.hpp"

#include <vector>

#include "Base/Utf16Text.hpp"
#include "Base/Utf8.hpp"
#include "Platform/Linux/EvdevKeyboardLayout.hpp"

namespace platform {

namespace {

int portalCodeFor(NamedKey key) {
    switch (key) {
        case NamedKey::returnKey: return evdev::enter;
        case NamedKey::tab: return evdev::tab;
        case NamedKey::space: return evdev::space;
        case NamedKey::backspace: return evdev::backspace;
        case NamedKey::escape: return evdev::escape;
        case NamedKey::left: return evdev::left;
        case NamedKey::right: return evdev::right;
        case NamedKey::down: return evdev::down;
        case NamedKey::up: return evdev::up;
        case NamedKey::volumeUp: return evdev::volumeUp;
        case NamedKey::volumeDown: return evdev::volumeDown;
        case NamedKey::mute: return evdev::mute;
    }
    // Zero stands for no key; callers refuse it before they ask for permission.
    return 0;
}

int portalCodeFor(SystemKey key) {
    switch (key) {
        case SystemKey::volumeUp: return evdev::volumeUp;
        case SystemKey::volumeDown: return evdev::volumeDown;
        case SystemKey::mute: return evdev::mute;
        case SystemKey::rewind: return evdev::rewind;
        case SystemKey::fastForward: return evdev::fastForward;
    }
    return 0;
}

}  // namespace

bool PortalKeyEventPoster::canPostEvents() {
    return devices_.allowsInputForNeed();
}

bool PortalKeyEventPoster::tap(int code) {
    // The release is sent even when the press failed, so no key is left held down.
    const bool down = devices_.keyboardKeycode(code, true);
    return devices_.keyboardKeycode(code, false) && down;
}

// All or nothing: one character that cannot be typed voids the plan, so no half of a text goes
// out. A keystroke of the layout comes first; the keysym is used only for characters that
// typesOnEveryLayout() accepts.
std::optional<std::vector<PortalKeyEventPoster::Press>> PortalKeyEventPoster::plan(
    const XkbKeyboardLayout& layout, std::u32string_view text) {
    std::vector<Press> presses;
    for (const char32_t character : text) {
        if (auto stroke = layout.keystrokeFor(character)) {
            presses.push_back({.stroke = std::move(stroke)});
        } else if (layout.typesOnEveryLayout(character)) {
            presses.push_back({.keysym = XkbKeyboardLayout::keysymOf(character)});
        } else {
            return std::nullopt;
        }
    }
    return presses;
}

bool PortalKeyEventPoster::tap(RemoteDesktopDevices& devices, const Press& press) {
    if (!press.stroke) {
        const bool down = devices.keyboardKeysym(press.keysym, true);
        return devices.keyboardKeysym(press.keysym, false) && down;
    }
    const auto& stroke = *press.stroke;
    // The modifiers enclose the key: for Shift and a, the order is Shift down, a down, a up, Shift
    // up. Each call stands left of "&& posted", so a failure is remembered but does not skip the
    // releases that follow.
    bool posted = true;
    for (const auto modifier : stroke.modifiers)
        posted = devices.keyboardKeycode(evdevCodeOf(modifier), true) && posted;
    posted = devices.keyboardKeycode(evdevCodeOf(stroke.keycode), true) && posted;
    posted = devices.keyboardKeycode(evdevCodeOf(stroke.keycode), false) && posted;
    for (auto modifier = stroke.modifiers.rbegin(); modifier != stroke.modifiers.rend(); ++modifier)
        posted = devices.keyboardKeycode(evdevCodeOf(*modifier), false) && posted;
    return posted;
}

bool PortalKeyEventPoster::press(NamedKey key) {
    const int code = portalCodeFor(key);
    return code != 0 && canPostEvents() && tap(code);
}

bool PortalKeyEventPoster::typeText(std::u32string_view text) {
    // Empty text is turned down before permission is asked.
    if (text.empty() || !canPostEvents()) return false;
    // The layout is read afresh for each text: the user may have switched it since the last one.
    const auto layout = layout_ ? layout_() : nullptr;
    const auto strokes = layout ? plan(*layout, text) : std::nullopt;
    if (!strokes) return false;
    bool posted = true;
    for (const auto& stroke : *strokes) posted = tap(devices_, stroke) && posted;
    return posted;
}

// Text that is not valid UTF-8 types nothing.
bool PortalKeyEventPoster::type(std::string_view character) {
    const auto points = base::decodeUtf8(character);
    if (!points) return false;
    return typeText(std::u32string_view(points->data(), points->size()));
}

bool PortalKeyEventPoster::post(SystemKey key, SystemKeyPhase phase) {
    const int code = portalCodeFor(key);
    if (code == 0 || !canPostEvents()) return false;
    bool posted = true;
    // A press of a key that is already down is dropped; a repeat is a release and a press.
    if (phase == SystemKeyPhase::keyRepeat) posted = devices_.keyboardKeycode(code, false);
    // A repeat therefore sends up and then down and leaves the key held; keyDown sends only the
    // press and keyUp only the release.
    return devices_.keyboardKeycode(code, phase != SystemKeyPhase::keyUp) && posted;
}

// Makes the same plan as typeText() but sends nothing and asks for no permission.
bool PortalKeyEventPoster::canType(std::u16string_view text) {
    const auto characters = base::decodeUtf8(base::toUtf8(text));
    const auto layout = layout_ ? layout_() : nullptr;
    return characters && layout && plan(*layout, *characters).has_value();
}

bool PortalKeyEventPoster::typeChunk(int, std::u16string_view chunk) {
    // Going through UTF-8 joins a surrogate pair into one code point, so an emoji is planned as
    // one character and not as two halves.
    const auto text = base::decodeUtf8(base::toUtf8(chunk));
    if (!text) return false;
    return typeText(std::u32string_view(text->data(), text->size()));
}

// Each call sends one backspace; the argument is not used.
bool PortalKeyEventPoster::pressDelete(int) {
    return canPostEvents() && tap(evdev::backspace);
}

}  // namespace platform

#include "Platform/Linux/PortalInputEventPoster.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "Platform/DesktopShortcut.hpp"
#include "Platform/Linux/EvdevKeyboardLayout.hpp"

namespace platform {

namespace {

// The desktop's key chord for each trackpad shortcut, in kernel key codes.
std::vector<int> portalChord(DesktopShortcut shortcut) {
    switch (shortcut) {
        case DesktopShortcut::back: return {evdev::leftAlt, evdev::left};
        case DesktopShortcut::forward: return {evdev::leftAlt, evdev::right};
        case DesktopShortcut::previousWorkspace: return {evdev::leftControl, evdev::leftAlt, evdev::left};
        case DesktopShortcut::nextWorkspace: return {evdev::leftControl, evdev::leftAlt, evdev::right};
        case DesktopShortcut::overview: return {evdev::leftMeta};
        case DesktopShortcut::applicationWindows: return {evdev::leftMeta, evdev::keyA};
        case DesktopShortcut::previousTab: return {evdev::leftControl, evdev::leftShift, evdev::tab};
        case DesktopShortcut::nextTab: return {evdev::leftControl, evdev::tab};
    }
    return {};
}

bool isStreamed(const InputEvent& event) {
    if (std::holds_alternative<ScrollWheelEvent>(event)) return true;
    const auto* mouse = std::get_if<MouseEvent>(&event);
    return mouse &&
           (mouse->type == MouseEventType::mouseMoved || mouse->type == MouseEventType::leftMouseDragged ||
            mouse->type == MouseEventType::rightMouseDragged);
}

}  // namespace

PortalInputEventPoster::PortalInputEventPoster(RemoteDesktopDevices& devices, const DisplayLayout* layout)
    : devices_(devices), layout_(layout) {}

bool PortalInputEventPoster::canPost() const {
    return devices_.allowsInputForNeed();
}

std::optional<ScreenPoint> PortalInputEventPoster::pointerLocation() {
    if (!location_) {
        // The desktop does not tell where its pointer is: start from the middle of the first
        // monitor, where a relative move from an unknown place is least likely to hit an edge.
        const auto monitors = layout_ ? layout_->activeDisplayBounds() : std::vector<ScreenRect>{};
        if (monitors.empty()) return ScreenPoint{0, 0};
        const auto& first = monitors.front();
        location_ =
            ScreenPoint{std::floor(first.x + first.width / 2), std::floor(first.y + first.height / 2)};
    }
    return location_;
}

bool PortalInputEventPoster::post(const InputEvent& event) {
    // Moves and scrolls come in streams nobody answers: they never ask, so a gesture that runs on
    // after the user stopped the sharing brings up no dialog; the next button or command does.
    if (isStreamed(event) ? devices_.consent() != RemoteInputConsent::allowed : !canPost()) return false;
    if (const auto* mouse = std::get_if<MouseEvent>(&event)) return postMouse(*mouse);
    if (const auto* scroll = std::get_if<ScrollWheelEvent>(&event)) return postScroll(*scroll);
    return postKey(std::get<KeyEvent>(event));
}

bool PortalInputEventPoster::postMouse(const MouseEvent& event) {
    const int button = event.button == 0 ? evdev::buttonLeft : evdev::buttonRight;
    switch (event.type) {
        // A button goes down where the pointer is: the event's place is only the sender's guess.
        case MouseEventType::leftMouseDown:
        case MouseEventType::rightMouseDown: return devices_.pointerButton(button, true);
        case MouseEventType::leftMouseUp:
        case MouseEventType::rightMouseUp: return devices_.pointerButton(button, false);
        case MouseEventType::mouseMoved:
        case MouseEventType::leftMouseDragged:
        case MouseEventType::rightMouseDragged: break;
    }
    // The motion goes out whole: the compositor stops the real pointer at its monitors' edges,
    // and a move cut short at the edge of the guess would be lost where the pointer is far from it.
    const auto dx = static_cast<double>(event.deltaX);
    const auto dy = static_cast<double>(event.deltaY);
    if (dx == 0 && dy == 0) return true;
    if (!devices_.pointerMotion(dx, dy)) return false;
    const ScreenPoint from = *pointerLocation();
    location_ = keptOnMonitors(ScreenPoint{from.x + dx, from.y + dy},
                               layout_ ? layout_->activeDisplayBounds() : std::vector<ScreenRect>{});
    return true;
}

bool PortalInputEventPoster::postScroll(const ScrollWheelEvent& event) {
    // The phone's positive deltas scroll up and left; the desktop's positive axis scrolls down and
    // right. A gesture ends when its fingers lift or its momentum runs out.
    const bool ended = event.scrollPhase == 4 || event.scrollPhase == 8 || event.momentumPhase == 3;
    const double dx = -static_cast<double>(event.pointDeltaAxis2);
    const double dy = -static_cast<double>(event.pointDeltaAxis1);
    if (dx == 0 && dy == 0 && !ended) return true;
    return devices_.pointerAxis(dx, dy, ended);
}

bool PortalInputEventPoster::postKey(const KeyEvent& event) {
    // The chord goes down with the main key and up with it; the modifier events of the shortcut
    // are part of that chord.
    if (event.type == KeyEventType::flagsChanged) return true;
    const auto shortcut = desktopShortcutFor(event);
    if (!shortcut) return false;
    const auto keys = portalChord(*shortcut);
    const bool down = event.type == KeyEventType::keyDown;
    bool posted = true;
    if (down) {
        for (int key : keys) posted = devices_.keyboardKeycode(key, true) && posted;
    } else {
        for (auto key = keys.rbegin(); key != keys.rend(); ++key)
            posted = devices_.keyboardKeycode(*key, false) && posted;
    }
    return posted;
}

}  // namespace platform

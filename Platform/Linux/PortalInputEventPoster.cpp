#include "Platform/Linux/PortalInputEventPoster.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "Platform/Linux/EvdevKeyboardLayout.hpp"

namespace platform {

namespace {

// The desktop's key chord for each trackpad shortcut, found by the shortcut's main key and its
// modifiers, in kernel key codes.
struct PortalShortcut {
    std::uint16_t keyCode;
    std::uint64_t modifiers;
    std::vector<int> keys;
};

const std::vector<PortalShortcut>& portalShortcuts() {
    using namespace keyflags;
    static const std::vector<PortalShortcut> table{
        {33, command, {evdev::leftAlt, evdev::left}},                               // back
        {30, command, {evdev::leftAlt, evdev::right}},                              // forward
        {123, control, {evdev::leftControl, evdev::leftAlt, evdev::left}},          // previous workspace
        {124, control, {evdev::leftControl, evdev::leftAlt, evdev::right}},         // next workspace
        {126, control, {evdev::leftMeta}},                                          // overview
        {125, control, {evdev::leftMeta, evdev::keyA}},                             // application windows
        {48, control | shift, {evdev::leftControl, evdev::leftShift, evdev::tab}},  // previous tab
        {48, control, {evdev::leftControl, evdev::tab}},                            // next tab
    };
    return table;
}

const PortalShortcut* findPortalShortcut(const KeyEvent& event) {
    const std::uint64_t modifiers = event.flags & ~keyflags::secondaryFn;
    for (const auto& shortcut : portalShortcuts()) {
        if (shortcut.keyCode == event.keyCode && shortcut.modifiers == modifiers) return &shortcut;
    }
    return nullptr;
}

}  // namespace

PortalInputEventPoster::PortalInputEventPoster(RemoteDesktopDevices& devices, const DisplayLayout* layout)
    : devices_(devices), layout_(layout) {}

bool PortalInputEventPoster::canPost() const {
    if (devices_.consent() == RemoteInputConsent::notAsked) devices_.askOnFirstNeed();
    return devices_.consent() == RemoteInputConsent::allowed;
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
    if (!canPost()) return false;
    if (const auto* mouse = std::get_if<MouseEvent>(&event)) return postMouse(*mouse);
    if (const auto* scroll = std::get_if<ScrollWheelEvent>(&event)) return postScroll(*scroll);
    return postKey(std::get<KeyEvent>(event));
}

ScreenPoint PortalInputEventPoster::keptOnMonitors(ScreenPoint point) const {
    const auto monitors = layout_ ? layout_->activeDisplayBounds() : std::vector<ScreenRect>{};
    if (monitors.empty()) return point;
    for (const auto& monitor : monitors) {
        if (monitor.contains(point)) return point;
    }
    double best = std::numeric_limits<double>::infinity();
    ScreenPoint nearest = point;
    for (const auto& monitor : monitors) {
        const ScreenPoint candidate{std::clamp(point.x, monitor.x, monitor.maxX() - 1),
                                    std::clamp(point.y, monitor.y, monitor.maxY() - 1)};
        const double distance = std::hypot(candidate.x - point.x, candidate.y - point.y);
        if (distance < best) {
            best = distance;
            nearest = candidate;
        }
    }
    return nearest;
}

bool PortalInputEventPoster::postMouse(const MouseEvent& event) {
    const ScreenPoint from = *pointerLocation();
    const ScreenPoint to =
        keptOnMonitors(ScreenPoint{std::floor(event.location.x), std::floor(event.location.y)});
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    if (dx != 0 || dy != 0) {
        if (!devices_.pointerMotion(dx, dy)) return false;
        location_ = to;
    }
    const int button = event.button == 0 ? evdev::buttonLeft : evdev::buttonRight;
    switch (event.type) {
        case MouseEventType::leftMouseDown:
        case MouseEventType::rightMouseDown: return devices_.pointerButton(button, true);
        case MouseEventType::leftMouseUp:
        case MouseEventType::rightMouseUp: return devices_.pointerButton(button, false);
        default: return true;
    }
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
    const PortalShortcut* shortcut = findPortalShortcut(event);
    if (shortcut == nullptr) return false;
    const bool down = event.type == KeyEventType::keyDown;
    bool posted = true;
    if (down) {
        for (int key : shortcut->keys) posted = devices_.keyboardKeycode(key, true) && posted;
    } else {
        for (auto key = shortcut->keys.rbegin(); key != shortcut->keys.rend(); ++key)
            posted = devices_.keyboardKeycode(*key, false) && posted;
    }
    return posted;
}

}  // namespace platform

/*
 * Turns input events into fake X input through the XTest extension. post() picks the handler by
 * the event's kind, and the handler's requests go out in one flush. Mouse moves are kept on a
 * monitor, scroll distances become wheel-button clicks, with the remainder carried over to the
 * next event, and keys are looked up in a fixed table of shortcuts, which refuses those it does
 * not list. pointer_ is told of each move made here, so a button event at the known place needs no
 * move.
 */
#include "Platform/Linux/XTestInputEventPoster.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "Platform/Linux/X11Properties.hpp"
#include "Platform/Linux/XConnectionLoss.hpp"

namespace platform {

namespace {

Display* asDisplay(void* display) {
    return static_cast<Display*>(display);
}

// The desktop's key chord for each trackpad shortcut, found by the shortcut's main key and its
// modifiers; the one place where the phone's shortcuts meet this desktop's keys.
struct DesktopShortcut {
    std::uint16_t keyCode;
    // Compared as a whole, so an extra modifier makes the shortcut a different one.
    std::uint64_t modifiers;
    // In the order they are pressed, modifiers first; pressKeysyms() releases them in reverse.
    std::vector<unsigned long> keysyms;
};

const std::vector<DesktopShortcut>& desktopShortcuts() {
    using namespace keyflags;
    // Built once and kept for the life of the process, so the pointers findShortcut() returns stay
    // valid.
    static const std::vector<DesktopShortcut> table{
        {33, command, {XK_Alt_L, XK_Left}},                         // back
        {30, command, {XK_Alt_L, XK_Right}},                        // forward
        {123, control, {XK_Control_L, XK_Alt_L, XK_Left}},          // previous workspace
        {124, control, {XK_Control_L, XK_Alt_L, XK_Right}},         // next workspace
        {126, control, {XK_Super_L}},                               // overview
        {125, control, {XK_Super_L, XK_a}},                         // application windows
        {48, control | shift, {XK_Control_L, XK_Shift_L, XK_Tab}},  // previous tab
        {48, control, {XK_Control_L, XK_Tab}},                      // next tab
    };
    return table;
}

const DesktopShortcut* findShortcut(const KeyEvent& event) {
    // The secondaryFn flag is ignored: key 123 with control and secondaryFn still finds the row
    // for 123 with control, while 123 with control and shift finds none.
    const std::uint64_t modifiers = event.flags & ~keyflags::secondaryFn;
    for (const auto& shortcut : desktopShortcuts()) {
        if (shortcut.keyCode == event.keyCode && shortcut.modifiers == modifiers) return &shortcut;
    }
    return nullptr;
}

}  // namespace

XTestInputEventPoster::XTestInputEventPoster(std::optional<std::string> displayName,
                                             const DisplayLayout* layout)
    : layout_(layout), pointer_(displayName) {
    if (!displayName || displayName->empty()) return;
    // The set-up function decides whether the display is kept; if it refuses, display_ stays null
    // and post() returns false. pointer_ has a connection of its own to the same display.
    display_ = XConnectionLoss::open(displayName->c_str(), queryXTest);
}

XTestInputEventPoster::~XTestInputEventPoster() {
    if (display_ != nullptr) XConnectionLoss::close(asDisplay(display_));
}

bool XTestInputEventPoster::post(const InputEvent& event) {
    if (display_ == nullptr) return false;
    bool posted = false;
    if (const auto* mouse = std::get_if<MouseEvent>(&event)) {
        posted = postMouse(*mouse);
    } else if (const auto* scroll = std::get_if<ScrollWheelEvent>(&event)) {
        posted = postScroll(*scroll);
    } else {
        posted = postKey(std::get<KeyEvent>(event));
    }
    // Flushed even after a failure, since part of the event, such as some keys of a chord, may
    // already be in the output buffer.
    XFlush(asDisplay(display_));
    return posted;
}

bool XTestInputEventPoster::moveTo(ScreenPoint point) {
    if (layout_ != nullptr) {
        // Keep the pointer on a monitor even where the desktop's bounding screen has gaps.
        const auto monitors = layout_->activeDisplayBounds();
        // Without any known monitor the point is used as it is.
        bool inside = monitors.empty();
        for (const auto& monitor : monitors) inside |= monitor.contains(point);
        if (!inside) {
            double best = std::numeric_limits<double>::infinity();
            ScreenPoint nearest = point;
            for (const auto& monitor : monitors) {
                // maxX() and maxY() lie just past the last pixel, hence the 1: on a monitor from 0
                // to 1920, x 2000 becomes 1919.
                const ScreenPoint candidate{std::clamp(point.x, monitor.x, monitor.maxX() - 1),
                                            std::clamp(point.y, monitor.y, monitor.maxY() - 1)};
                const double distance = std::hypot(candidate.x - point.x, candidate.y - point.y);
                // The closest candidate wins. With 1920x1080 at the origin and 2560x1440 to its
                // right, the point (500, 1200) is 121 away from (500, 1079) and 1420 from (1920,
                // 1200), so it goes to the former.
                if (distance < best) {
                    best = distance;
                    nearest = candidate;
                }
            }
            point = nearest;
        }
    }
    // X carries coordinates as signed 16-bit numbers, so the value is limited before the cast.
    // Flooring puts -0.5 on pixel -1, where a bare cast would give 0.
    const auto x = static_cast<int>(std::clamp(std::floor(point.x), -32768.0, 32767.0));
    const auto y = static_cast<int>(std::clamp(std::floor(point.y), -32768.0, 32767.0));
    if (XTestFakeMotionEvent(asDisplay(display_), -1, x, y, CurrentTime) == 0) return false;
    // Notes the whole pixel actually sent, which postMouse() compares with floored event places.
    pointer_.note(ScreenPoint{static_cast<double>(x), static_cast<double>(y)});
    return true;
}

bool XTestInputEventPoster::postMouse(const MouseEvent& event) {
    const bool isButton = event.type != MouseEventType::mouseMoved &&
                          event.type != MouseEventType::leftMouseDragged &&
                          event.type != MouseEventType::rightMouseDragged;
    const auto known = pointer_.location();
    const bool atKnownPlace =
        known && std::floor(event.location.x) == known->x && std::floor(event.location.y) == known->y;
    // A press or release at the known place sends no motion: with the pointer noted at 300, an
    // event at 300.7 floors to the same pixel. When the place is unknown or differs, the pointer
    // moves first so that the button acts there.
    if (!(isButton && atKnownPlace) && !moveTo(event.location)) return false;
    // X numbers the left button 1 and the right one 3; 2 is the middle button.
    const unsigned int button = event.button == 0 ? 1 : 3;
    switch (event.type) {
        case MouseEventType::leftMouseDown:
        case MouseEventType::rightMouseDown:
            return XTestFakeButtonEvent(asDisplay(display_), button, True, CurrentTime) != 0;
        case MouseEventType::leftMouseUp:
        case MouseEventType::rightMouseUp:
            return XTestFakeButtonEvent(asDisplay(display_), button, False, CurrentTime) != 0;
        // Moves and drags are complete after moveTo(); a drag is a motion while the button is
        // still held from its press.
        default: return true;
    }
}

// X has no wheel event in its core protocol: one notch is a press and release of a button from 4
// to 7.
void XTestInputEventPoster::clickWheel(unsigned int button, int clicks) {
    for (int click = 0; click < clicks; ++click) {
        XTestFakeButtonEvent(asDisplay(display_), button, True, CurrentTime);
        XTestFakeButtonEvent(asDisplay(display_), button, False, CurrentTime);
    }
}

bool XTestInputEventPoster::postScroll(const ScrollWheelEvent& event) {
    // Phase 1 drops what earlier events left over, so it cannot add to a click now.
    if (event.scrollPhase == 1) scrollRestX_ = scrollRestY_ = 0;
    // Positive vertical deltas scroll up (buttons 4 up, 5 down); positive horizontal deltas
    // scroll left (6 left, 7 right).
    scrollRestY_ += static_cast<double>(event.pointDeltaAxis1);
    scrollRestX_ += static_cast<double>(event.pointDeltaAxis2);
    auto take = [](double& rest) {
        // Truncation works towards zero, so both directions behave alike: if a click took 10
        // pixels, 25 would give 2 clicks and leave 5, and -25 would give -2 and leave -5.
        const double clicks = std::trunc(rest / pixelsPerWheelClick);
        rest -= clicks * pixelsPerWheelClick;
        // Limits one event to 1000 clicks per axis. The rest was already reduced by the full
        // number, so the excess is discarded, not sent later.
        return static_cast<int>(std::clamp(clicks, -1000.0, 1000.0));
    };
    const int vertical = take(scrollRestY_);
    const int horizontal = take(scrollRestX_);
    // A count of 0 also picks button 5, but then clickWheel() sends nothing.
    clickWheel(vertical > 0 ? 4 : 5, std::abs(vertical));
    clickWheel(horizontal > 0 ? 6 : 7, std::abs(horizontal));
    return true;
}

bool XTestInputEventPoster::pressKeysyms(const std::vector<unsigned long>& keysyms, bool down) {
    Display* display = asDisplay(display_);
    bool posted = true;
    auto press = [&](unsigned long keysym) {
        const KeyCode code = XKeysymToKeycode(display, keysym);
        // Code 0 means the keyboard map has no key for the keysym. A failure is remembered but
        // does not end the loop, so the other keys of the chord are still pressed or released.
        posted &= code != 0 && XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime) != 0;
    };
    if (down) {
        for (auto keysym : keysyms) press(keysym);
    } else {
        for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it) press(*it);
    }
    return posted;
}

bool XTestInputEventPoster::postKey(const KeyEvent& event) {
    // The chord goes down with the main key and up with it; the modifier events of the
    // shortcut are part of that chord.
    if (event.type == KeyEventType::flagsChanged) return true;
    const DesktopShortcut* shortcut = findShortcut(event);
    if (shortcut == nullptr) return false;
    return pressKeysyms(shortcut->keysyms, event.type == KeyEventType::keyDown);
}

}  // namespace platform

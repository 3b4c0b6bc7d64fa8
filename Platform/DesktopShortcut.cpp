/*
 * Matches key events against a fixed table of key codes and modifiers, and moves a point that lies
 * on no monitor to the closest spot on one. Neither function keeps state between calls.
 */
#include "Platform/DesktopShortcut.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace platform {

namespace {

struct ShortcutKey {
    std::uint16_t keyCode;
    std::uint64_t modifiers;
    DesktopShortcut shortcut;
};

constexpr ShortcutKey shortcutKeys[] = {
    {33, keyflags::command, DesktopShortcut::back},
    {30, keyflags::command, DesktopShortcut::forward},
    {123, keyflags::control, DesktopShortcut::previousWorkspace},
    {124, keyflags::control, DesktopShortcut::nextWorkspace},
    {126, keyflags::control, DesktopShortcut::overview},
    {125, keyflags::control, DesktopShortcut::applicationWindows},
    {48, keyflags::control | keyflags::shift, DesktopShortcut::previousTab},
    {48, keyflags::control, DesktopShortcut::nextTab},
};

}  // namespace

// The event's type is not looked at, so a key-down and its key-up both match.
std::optional<DesktopShortcut> desktopShortcutFor(const KeyEvent& event) {
    // The secondaryFn bit is dropped before comparing, so flags 0x840000 match a control entry
    // (0x40000). Any other extra bit, such as shift, makes it a different chord.
    const std::uint64_t modifiers = event.flags & ~keyflags::secondaryFn;
    for (const auto& key : shortcutKeys) {
        if (key.keyCode == event.keyCode && key.modifiers == modifiers) return key.shortcut;
    }
    return std::nullopt;
}

ScreenPoint keptOnMonitors(ScreenPoint point, const std::vector<ScreenRect>& monitors) {
    if (monitors.empty()) return point;
    for (const auto& monitor : monitors) {
        if (monitor.contains(point)) return point;
    }
    double best = std::numeric_limits<double>::infinity();
    ScreenPoint nearest = point;
    for (const auto& monitor : monitors) {
        // Clamping stops one short of the far edge: with x 0 and maxX() 1920, a point at 2000 goes
        // to 1919.
        const ScreenPoint candidate{std::clamp(point.x, monitor.x, monitor.maxX() - 1),
                                    std::clamp(point.y, monitor.y, monitor.maxY() - 1)};
        const double distance = std::hypot(candidate.x - point.x, candidate.y - point.y);
        // Strictly less, so of two equally near monitors the earlier one wins.
        if (distance < best) {
            best = distance;
            nearest = candidate;
        }
    }
    return nearest;
}

}  // namespace platform

#pragma once

#include <optional>
#include <vector>

#include "Platform/InputEventPoster.hpp"
#include "Platform/ScreenGeometry.hpp"

namespace platform {

// The trackpad shortcuts a phone sends as key events, as this desktop's actions; each poster
// presses its desktop's chord for them.
enum class DesktopShortcut {
    back,
    forward,
    previousWorkspace,
    nextWorkspace,
    overview,
    applicationWindows,
    previousTab,
    nextTab
};

// The shortcut a key event stands for, by its main key and its modifiers; none for any other key.
std::optional<DesktopShortcut> desktopShortcutFor(const KeyEvent& event);

// The point itself when a monitor holds it, else the nearest point on a monitor (none given: the
// point), so the pointer stays on a monitor even where the bounding screen has gaps.
ScreenPoint keptOnMonitors(ScreenPoint point, const std::vector<ScreenRect>& monitors);

}  // namespace platform

/*
 * Decides whether a process has the keyboard's focus by asking the window manager first, and the
 * accessibility tree only for a process without listed windows.
 */
#include "Orvantis/Adapters/WebPlayerFocus.hpp"

namespace orvanta {

bool WebPlayerFocus::listedByWindowManager(std::int32_t processIdentifier) const {
    const auto listed = windows.windowsOfProcess(processIdentifier);
    return listed && !listed->empty();
}

bool WebPlayerFocus::processHasFocus(std::int32_t processIdentifier, const SpendCall& spend) const {
    if (listedByWindowManager(processIdentifier)) {
        // Where windows are listed this answer is final, so no accessibility call is spent.
        const auto frontmost = windows.frontmostProcess();
        return frontmost && *frontmost == processIdentifier;
    }
    // A spent budget counts as no focus.
    const auto timeout = spend();
    if (!timeout) return false;
    // The application's focused window is the one frame of it in the active state.
    const auto focused = tree.relative(platform::AccessibleObject::ofApplication(processIdentifier),
                                       platform::AccessibleRelative::focusedWindow, *timeout);
    return focused.has_value() && !focused->path.empty();
}

}  // namespace orvanta

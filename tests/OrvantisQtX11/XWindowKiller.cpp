/*
 * Destroys a window over a second X connection, returning once the server has processed the
 * request.
 */
#include "XWindowKiller.hpp"

#include <X11/Xlib.h>

bool destroyWindowFromOutside(const std::string& display, std::uint64_t window) {
    Display* other = XOpenDisplay(display.c_str());
    if (!other) return false;
    XDestroyWindow(other, static_cast<Window>(window));
    XSync(other, False);
    XCloseDisplay(other);
    return true;
}

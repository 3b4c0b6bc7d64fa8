#include "Support/ScreenSaverProbe.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace testsupport {

std::optional<bool> screenSaverOn(const std::string& display) {
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection) return std::nullopt;
    std::optional<bool> on;
    int event = 0, error = 0;
    if (XScreenSaverQueryExtension(connection, &event, &error)) {
        if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
            if (XScreenSaverQueryInfo(connection, DefaultRootWindow(connection), info))
                on = info->state == ScreenSaverOn;
            XFree(info);
        }
    }
    XCloseDisplay(connection);
    return on;
}

}  // namespace testsupport

#include "Support/ScreenSaverProbe.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include "Platform/Linux/XConnectionLoss.hpp"

namespace testsupport {

std::optional<bool> screenSaverOn(const std::string& display) {
    // The probe's display meets the screen saver extension and closes under the lock the
    // program's own displays take: the extension library's list of displays is not safe to join
    // or leave from two threads at once, and the program under test has displays on threads.
    bool hasExtension = false;
    Display* connection = platform::XConnectionLoss::open(display.c_str(), [&](Display* opened) {
        int event = 0, error = 0;
        hasExtension = XScreenSaverQueryExtension(opened, &event, &error) != 0;
        return true;
    });
    if (!connection) return std::nullopt;
    std::optional<bool> on;
    if (hasExtension) {
        if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
            if (XScreenSaverQueryInfo(connection, DefaultRootWindow(connection), info))
                on = info->state == ScreenSaverOn;
            XFree(info);
        }
    }
    platform::XConnectionLoss::close(connection);
    return on;
}

}  // namespace testsupport

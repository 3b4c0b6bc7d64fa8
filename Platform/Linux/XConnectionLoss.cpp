#include "Platform/Linux/XConnectionLoss.hpp"

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "Base/Log.hpp"

namespace platform {
namespace {

std::atomic<bool> connectionLost{false};
std::mutex lostMutex;
// Held while a display meets its extensions and while one closes.
std::mutex extensionsMutex;
std::function<void()>& lostCallback() {
    static std::function<void()> callback;
    return callback;
}

const base::Logger& xConnectionLog() {
    static const base::Logger instance("org.velmark.orvanta", "display");
    return instance;
}

void reportLoss(Display* display) {
    if (connectionLost.exchange(true)) return;
    const char* name = display != nullptr ? DisplayString(display) : nullptr;
    xConnectionLog().notice("the connection to the X server {} broke; the display is gone",
                            base::pub(name != nullptr ? name : "?"));
    std::function<void()> lost;
    {
        std::lock_guard lock(lostMutex);
        lost = lostCallback();
    }
    if (lost) lost();
}

// Called first on a broken connection. Returning from it leads Xlib to the display's exit
// handler, which decides whether the process ends.
int noteBrokenConnection(Display* display) {
    reportLoss(display);
    return 0;
}

// Returning from the exit handler leaves the display marked dead: later calls return at once.
void keepRunning(Display* display, void*) {
    reportLoss(display);
}

}  // namespace

void XConnectionLoss::install(std::function<void()> lost) {
    {
        std::lock_guard lock(lostMutex);
        lostCallback() = std::move(lost);
    }
    XSetIOErrorHandler(noteBrokenConnection);
}

Display* XConnectionLoss::open(const char* name, const std::function<bool(Display*)>& setUp) {
    // Xlib's default handler exits by itself, and a toolkit may have put back one that calls it.
    XSetIOErrorHandler(noteBrokenConnection);
    Display* display = XOpenDisplay(name);
    adopt(display);
    if (display == nullptr || !setUp) return display;
    std::lock_guard lock(extensionsMutex);
    if (setUp(display)) return display;
    if (!happened()) XCloseDisplay(display);
    return nullptr;
}

void XConnectionLoss::adopt(Display* display) {
    if (display != nullptr) XSetIOErrorExitHandler(display, keepRunning, nullptr);
}

void XConnectionLoss::close(Display* display) {
    if (display == nullptr || happened()) return;
    std::lock_guard lock(extensionsMutex);
    XCloseDisplay(display);
}

bool XConnectionLoss::happened() {
    return connectionLost.load();
}

}  // namespace platform

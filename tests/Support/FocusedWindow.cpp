#include "Support/FocusedWindow.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace testsupport {
namespace {

// Waits for the next event up to the deadline; false when none came.
bool awaitEvent(Display* display, std::chrono::steady_clock::time_point deadline) {
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    while (XPending(display) == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        ::poll(&connection, 1, static_cast<int>(left.count()));
    }
    return true;
}

}  // namespace

FocusedWindow::FocusedWindow(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) return;
    Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(display_, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(display_, window);
    // The window manager maps the window in its own time; the focus is taken once the window can
    // be seen, and checked, for a few seconds at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable) {
            // A window manager still starting up may drop the first request.
            XMapWindow(display_, window);
        } else {
            XSetInputFocus(display_, window, RevertToParent, CurrentTime);
            XSync(display_, False);
            Window focused = 0;
            int revert = 0;
            XGetInputFocus(display_, &focused, &revert);
            if (focused == window) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Events from the mapping are of no interest.
    XSync(display_, True);
}

FocusedWindow::~FocusedWindow() {
    if (display_) XCloseDisplay(display_);
}

std::optional<unsigned long> FocusedWindow::nextKeyPress(int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto event = nextKeyEvent(static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (!event) return std::nullopt;
        if (event->pressed) return event->keysym;
    }
}

std::optional<FocusedWindow::KeyEvent> FocusedWindow::nextKeyEvent(int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (awaitEvent(display_, deadline)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        char text[16];
        KeySym keysym = NoSymbol;
        XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
        return KeyEvent{keysym, event.type == KeyPress};
    }
    return std::nullopt;
}

}  // namespace testsupport

#include "Platform/Linux/XPointerWatcher.hpp"

#include "Platform/Linux/XConnectionLoss.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

namespace {

Display* pointerDisplay(void* display) {
    return static_cast<Display*>(display);
}

}  // namespace

XPointerWatcher::XPointerWatcher(std::optional<std::string> displayName) {
    if (!displayName || displayName->empty()) return;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) return;
    // Everything that waits for the server, the connection's setup included, runs on the thread.
    watcher_ = std::thread([this, name = *displayName] {
        Display* display = XConnectionLoss::open(name.c_str(), [this](Display* opened) {
            int event = 0;
            int error = 0;
            int major = 2;
            int minor = 2;
            if (XQueryExtension(opened, "XInputExtension", &inputOpcode_, &event, &error) &&
                XIQueryVersion(opened, &major, &minor) == Success) {
                unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
                XISetMask(bits, XI_RawMotion);
                XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
                XISelectEvents(opened, DefaultRootWindow(opened), &mask, 1);
            } else {
                inputOpcode_ = -1;
            }
            return true;
        });
        if (display == nullptr) return;
        display_ = display;
        query();
        watch();
    });
}

XPointerWatcher::~XPointerWatcher() {
    if (watcher_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
        watcher_.join();
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (display_ != nullptr) XConnectionLoss::close(pointerDisplay(display_));
}

std::optional<ScreenPoint> XPointerWatcher::location() const {
    std::lock_guard lock(mutex_);
    return location_;
}

void XPointerWatcher::note(ScreenPoint point) {
    std::lock_guard lock(mutex_);
    location_ = point;
}

void XPointerWatcher::query() {
    Display* display = pointerDisplay(display_);
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned int buttons = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX, &windowY,
                       &buttons)) {
        return;
    }
    note(ScreenPoint{static_cast<double>(rootX), static_cast<double>(rootY)});
}

void XPointerWatcher::watch() {
    Display* display = pointerDisplay(display_);
    for (;;) {
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (XPending(display) == 0 && ::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        // A burst of motion costs one question, asked once the burst has been read.
        bool moved = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            moved |= event.xcookie.type == GenericEvent && event.xcookie.extension == inputOpcode_;
        }
        if (moved) query();
        if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) return;
    }
}

}  // namespace platform

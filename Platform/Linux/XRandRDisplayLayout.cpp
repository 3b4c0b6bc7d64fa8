/*
 * Holds the session's monitors and their refresh rates in memory and rebuilds the list when the
 * server reports a screen change. The constructor opens the connection, builds the first list and
 * then hands the connection to the watcher thread, which waits in watch() and calls reload(). A
 * new list is built in full before it replaces the old one under mutex_, so readers neither wait
 * for the server nor see half a list.
 */
#include "Platform/Linux/XRandRDisplayLayout.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <algorithm>

#include "Platform/Linux/XConnectionLoss.hpp"

namespace platform {

namespace {

Display* asDisplay(void* display) {
    return static_cast<Display*>(display);
}

// Pixel clock divided by the pixels of a whole frame, blanking included: 148500000 / (2200 * 1125)
// gives 60 Hz. Zero totals give 0, which stands for an unknown rate.
double modeRate(const XRRModeInfo& mode) {
    if (mode.hTotal == 0 || mode.vTotal == 0) return 0;
    return static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * mode.vTotal);
}

// The rate of the active CRTC that overlaps `area` most; 0 when none tells.
double rateFor(const ScreenRect& area, XRRScreenResources* resources, Display* display) {
    double rate = 0;
    double bestOverlap = 0;
    for (int index = 0; index < resources->ncrtc; ++index) {
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, resources->crtcs[index]);
        if (crtc == nullptr) continue;
        const double left = std::max<double>(area.x, crtc->x);
        const double top = std::max<double>(area.y, crtc->y);
        const double right = std::min<double>(area.maxX(), crtc->x + static_cast<double>(crtc->width));
        const double bottom = std::min<double>(area.maxY(), crtc->y + static_cast<double>(crtc->height));
        // Areas that only touch do not overlap: a monitor ending at x 1920 and a CRTC starting
        // there give right equal to left, so 0.
        const double overlap = right > left && bottom > top ? (right - left) * (bottom - top) : 0;
        // Mode 0 marks a CRTC that is switched off. On equal overlap the first CRTC wins, and one
        // whose mode is not in the list leaves the best overlap unchanged, so it cannot shut out
        // another.
        if (crtc->mode != 0 && overlap > bestOverlap) {
            for (int mode = 0; mode < resources->nmode; ++mode) {
                if (resources->modes[mode].id == crtc->mode) {
                    rate = modeRate(resources->modes[mode]);
                    bestOverlap = overlap;
                }
            }
        }
        XRRFreeCrtcInfo(crtc);
    }
    return rate;
}

}  // namespace

XRandRDisplayLayout::XRandRDisplayLayout(std::optional<std::string> displayName) {
    if (!displayName || displayName->empty()) return;
    Display* display = XConnectionLoss::open(displayName->c_str(), [this](Display* opened) {
        int errorBase = 0;
        // Also stores the extension's first event number, which watch() needs to recognise a
        // screen change. Without XRandR the display is refused and display_ stays null.
        return XRRQueryExtension(opened, &eventBase_, &errorBase) != 0;
    });
    if (display == nullptr) return;
    display_ = display;
    reload();
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    XRRSelectInput(display, DefaultRootWindow(display), RRScreenChangeNotifyMask);
    // The watcher starts by polling, which sends nothing, so the selection would otherwise stay in
    // Xlib's output buffer and no change would be reported.
    XFlush(display);
    // Without an eventfd the thread could not be told to stop, so none is started and the first
    // list stays.
    if (wakeFd_ >= 0) watcher_ = std::thread([this] { watch(); });
}

XRandRDisplayLayout::~XRandRDisplayLayout() {
    if (watcher_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
        // The thread must be gone before the descriptor and display it polls are closed.
        watcher_.join();
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (display_ != nullptr) XConnectionLoss::close(asDisplay(display_));
}

void XRandRDisplayLayout::reload() {
    if (display_ == nullptr) return;
    Display* display = asDisplay(display_);
    const Window root = DefaultRootWindow(display);
    std::vector<Monitor> monitors;
    int count = 0;
    XRRMonitorInfo* infos = XRRGetMonitors(display, root, True, &count);
    // The "Current" call returns what the server already knows and does not make it probe the
    // outputs, which can be slow.
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    for (int index = 0; index < count; ++index) {
        const ScreenRect bounds{static_cast<double>(infos[index].x), static_cast<double>(infos[index].y),
                                static_cast<double>(infos[index].width),
                                static_cast<double>(infos[index].height)};
        monitors.push_back({bounds, resources ? rateFor(bounds, resources, display) : 0});
    }
    // With no monitor reported, the whole X screen serves as one, with its rate unknown.
    if (monitors.empty()) {
        const int screen = DefaultScreen(display);
        monitors.push_back({ScreenRect{0, 0, static_cast<double>(DisplayWidth(display, screen)),
                                       static_cast<double>(DisplayHeight(display, screen))},
                            0});
    }
    if (resources) XRRFreeScreenResources(resources);
    if (infos) XRRFreeMonitors(infos);
    // Locked only for the exchange; the round trips above run without it.
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
}

void XRandRDisplayLayout::watch() {
    Display* display = asDisplay(display_);
    for (;;) {
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // Only the destructor writes here, so this means stop.
        if (fds[1].revents != 0) return;
        bool changed = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            // Updates the screen size Xlib holds, which reload() reads through DisplayWidth and
            // DisplayHeight. The queue is emptied first, so a burst of changes costs one reload.
            XRRUpdateConfiguration(&event);
            changed |= event.type == eventBase_ + RRScreenChangeNotify;
        }
        if (changed) reload();
        // A closed socket would make every later poll return at once, so the thread ends and the
        // last list stays.
        if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) return;
    }
}

std::vector<ScreenRect> XRandRDisplayLayout::activeDisplayBounds() const {
    std::lock_guard lock(mutex_);
    std::vector<ScreenRect> bounds;
    for (const auto& monitor : monitors_) bounds.push_back(monitor.bounds);
    return bounds;
}

double XRandRDisplayLayout::refreshRate(ScreenPoint point) const {
    std::lock_guard lock(mutex_);
    for (const auto& monitor : monitors_) {
        if (monitor.bounds.contains(point)) return monitor.refreshRate;
    }
    // A point on no monitor, such as in a gap between two, gets the first monitor's rate.
    return monitors_.empty() ? 0 : monitors_.front().refreshRate;
}

}  // namespace platform

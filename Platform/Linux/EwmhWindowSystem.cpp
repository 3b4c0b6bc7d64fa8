/*
 * Answers questions about X windows and asks the window manager to change them, using properties
 * and messages on the root window. The public methods take the lock, open the connection if needed
 * and then use the private helpers, which rely on both having been done. The mutex is not
 * recursive, so a public method must not call another one. Queries give none when the answer
 * cannot be had, while the changing methods give an error, or none once the request has been sent.
 */
#include "Platform/Linux/EwmhWindowSystem.hpp"

#include "Platform/Linux/X11Properties.hpp"
#include "Platform/Linux/XConnectionLoss.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace platform {
namespace {

// Prefers the UTF-8 _NET_WM_NAME and falls back to the older WM_NAME. A _NET_WM_NAME that is set
// but empty counts as a title, so it does not fall through.
std::optional<std::string> textProperty(Display* display, Window window) {
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom property = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> title;
    // The length is counted in units of 32 bits, so 4096 reads at most 16384 bytes; a longer title
    // is cut there.
    if (XGetWindowProperty(display, window, property, 0, 4096, False, utf8, &type, &format, &count,
                           &remaining, &data) == Success &&
        data && type == utf8 && format == 8) {
        title = std::string(reinterpret_cast<const char*>(data), count);
    }
    // Data can be allocated even when the type or format does not match, so it is freed outside
    // the check.
    if (data) XFree(data);
    if (title) return title;
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        title = std::string(name);
        XFree(name);
    }
    return title;
}

}  // namespace

EwmhWindowSystem::EwmhWindowSystem(std::string displayName) : displayName_(std::move(displayName)) {}

EwmhWindowSystem::~EwmhWindowSystem() {
    if (display_) XConnectionLoss::close(display_);
}

bool EwmhWindowSystem::connect() {
    if (display_) return true;
    // Xlib's default error handler ends the process, and a window may vanish between being listed
    // and being queried, so this comes before the first request.
    ignoreXErrors();
    // A failed open leaves display_ null, so the next call tries again.
    display_ = XConnectionLoss::open(displayName_.empty() ? nullptr : displayName_.c_str());
    return display_ != nullptr;
}

bool EwmhWindowSystem::exists(WindowId window) {
    // The answer holds only for this moment: the window can be destroyed before the next request.
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, static_cast<Window>(window), &attributes) != 0;
}

std::optional<std::int32_t> EwmhWindowSystem::processOf(WindowId window) {
    const auto pid = longProperty(display_, static_cast<Window>(window), "_NET_WM_PID", XA_CARDINAL);
    // Not every window states its process; none then matches no process identifier in the callers'
    // comparisons.
    if (!pid || pid->empty()) return std::nullopt;
    return static_cast<std::int32_t>(pid->front());
}

std::optional<std::vector<WindowId>> EwmhWindowSystem::clientList(const char* property) {
    const auto list = longProperty(display_, DefaultRootWindow(display_), property, XA_WINDOW);
    // None means the list could not be read, which callers keep apart from a list without windows.
    if (!list) return std::nullopt;
    return std::vector<WindowId>(list->begin(), list->end());
}

std::optional<WindowId> EwmhWindowSystem::activeWindow() {
    const auto active = longProperty(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // The window manager may write the window None to say that nothing is active.
    if (!active || active->empty() || active->front() == None) return std::nullopt;
    return active->front();
}

void EwmhWindowSystem::sendRootMessage(WindowId window, const char* type, long data0, long data1,
                                       long data2) {
    // Zeroed first, since a message carries five values and only three are set here.
    XEvent event{};
    event.xclient.type = ClientMessage;
    // This names the window meant; the event itself is sent to the root, with the mask under which
    // the window manager listens for requests.
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = XInternAtom(display_, type, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = data0;
    event.xclient.data.l[1] = data1;
    event.xclient.data.l[2] = data2;
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

bool EwmhWindowSystem::isAvailable() {
    std::lock_guard guard(lock_);
    return connect();
}

std::optional<std::vector<WindowId>> EwmhWindowSystem::windowsOfProcess(std::int32_t processIdentifier) {
    std::lock_guard guard(lock_);
    if (!connect()) return std::nullopt;
    const auto clients = clientList("_NET_CLIENT_LIST");
    if (!clients) return std::nullopt;
    std::vector<WindowId> windows;
    for (const auto window : *clients) {
        // Windows of other processes and windows without a process are passed over, so an empty
        // result means that this process has no listed window.
        if (processOf(window) == processIdentifier) windows.push_back(window);
    }
    return windows;
}

std::optional<WindowDescription> EwmhWindowSystem::describe(WindowId window) {
    std::lock_guard guard(lock_);
    if (!connect() || !exists(window)) return std::nullopt;
    WindowDescription description{.role = "AXWindow"};
    const auto types = longProperty(display_, static_cast<Window>(window), "_NET_WM_WINDOW_TYPE", XA_ATOM);
    if (types && !types->empty()) {
        // A window may list several types in order of preference; only the first is looked at. One
        // without a type gets no subrole.
        const Atom type = types->front();
        if (type == XInternAtom(display_, "_NET_WM_WINDOW_TYPE_NORMAL", False)) {
            description.subrole = "AXStandardWindow";
        } else if (type == XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DIALOG", False)) {
            description.subrole = "AXDialog";
        } else {
            description.subrole = "AXFloatingWindow";
        }
    }
    description.title = textProperty(display_, static_cast<Window>(window));
    const auto state = longProperty(display_, static_cast<Window>(window), "_NET_WM_STATE", XA_ATOM);
    // An unreadable state leaves minimized as the description had it by default.
    if (state) {
        const Atom hidden = XInternAtom(display_, "_NET_WM_STATE_HIDDEN", False);
        description.minimized = std::ranges::find(*state, hidden) != state->end();
    }
    return description;
}

std::optional<WindowId> EwmhWindowSystem::focusedOrMainWindow(std::int32_t processIdentifier) {
    std::lock_guard guard(lock_);
    if (!connect()) return std::nullopt;
    if (const auto active = activeWindow(); active && processOf(*active) == processIdentifier) return active;
    // The stacking order lists the top-most window last.
    auto stacking = clientList("_NET_CLIENT_LIST_STACKING");
    // This second list is in the order the windows were first mapped, so walking it backwards
    // prefers the newest.
    if (!stacking || stacking->empty()) stacking = clientList("_NET_CLIENT_LIST");
    if (!stacking) return std::nullopt;
    // With windows A, B and C from bottom to top, where A and C belong to the process, this gives
    // C.
    for (auto window = stacking->rbegin(); window != stacking->rend(); ++window) {
        if (processOf(*window) == processIdentifier) return *window;
    }
    return std::nullopt;
}

std::optional<WindowError> EwmhWindowSystem::unminimize(WindowId window) {
    std::lock_guard guard(lock_);
    if (!connect()) return WindowError::failed;
    if (!exists(window)) return WindowError::invalidElement;
    // Mapping is how an iconified window is asked back to its normal state; the message after it
    // asks for the focus.
    XMapWindow(display_, static_cast<Window>(window));
    // Source 2: a pager acting for the user, which window managers obey without focus stealing
    // prevention.
    sendRootMessage(window, "_NET_ACTIVE_WINDOW", 2, CurrentTime, 0);
    // XSync sends the buffered requests and waits until the server has handled them. The window
    // manager acts on its own time, so success means asked, not done.
    XSync(display_, False);
    return std::nullopt;
}

std::optional<WindowError> EwmhWindowSystem::activate(WindowId window) {
    std::lock_guard guard(lock_);
    if (!connect()) return WindowError::failed;
    if (!exists(window)) return WindowError::invalidElement;
    sendRootMessage(window, "_NET_ACTIVE_WINDOW", 2, CurrentTime, 0);
    XSync(display_, False);
    return std::nullopt;
}

std::optional<std::int32_t> EwmhWindowSystem::frontmostProcess() {
    std::lock_guard guard(lock_);
    if (!connect()) return std::nullopt;
    const auto active = activeWindow();
    if (!active) return std::nullopt;
    return processOf(*active);
}

std::optional<WindowError> EwmhWindowSystem::raise(WindowId window) {
    std::lock_guard guard(lock_);
    if (!connect()) return WindowError::failed;
    if (!exists(window)) return WindowError::invalidElement;
    // Source 2 again, then no sibling and Above: to the top of the whole stack. No activation is
    // asked for.
    sendRootMessage(window, "_NET_RESTACK_WINDOW", 2, None, Above);
    // The plain X request serves window managers that do not act on the message.
    XRaiseWindow(display_, static_cast<Window>(window));
    XSync(display_, False);
    return std::nullopt;
}

std::optional<std::vector<std::int32_t>> EwmhWindowSystem::clientProcesses() {
    std::lock_guard guard(lock_);
    if (!connect()) return std::nullopt;
    const auto clients = clientList("_NET_CLIENT_LIST");
    if (!clients) return std::nullopt;
    std::vector<std::int32_t> processes;
    for (const auto window : *clients) {
        const auto process = processOf(window);
        // Keeps the order of first appearance: windows of processes 40, 7 and 40 give 40, 7.
        if (process && *process > 0 && std::ranges::find(processes, *process) == processes.end())
            processes.push_back(*process);
    }
    return processes;
}

}  // namespace platform

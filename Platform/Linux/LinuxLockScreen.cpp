/*
 * Follows the state of the lock screen and sends it keys, text and pointer moves, on X11 or
 * through a Wayland keyboard. A watcher thread with connections of its own takes readings, stores
 * the latest under lock_ and posts the changes to the observers; the plain state queries answer
 * from that stored reading. Input and readLockNow run on the caller's thread over separate
 * connections, whose X and D-Bus calls inputLock_ serializes. A caller that needs a reading newer
 * than its own change waits for it in refresh.
 */
#include "Platform/Linux/LinuxLockScreen.hpp"

#include <algorithm>

#include "Base/Log.hpp"
#include "Base/Utf16Text.hpp"
#include "Base/Utf8.hpp"
#include "Platform/Linux/EvdevKeyboardLayout.hpp"
#include "Platform/Linux/PortalKeyEventPoster.hpp"
#include "Platform/Linux/SdBus.hpp"
#include "Platform/Linux/X11Properties.hpp"
#include "Platform/Linux/XConnectionLoss.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>
#include <systemd/sd-bus.h>
#include <boost/asio/post.hpp>

#include <chrono>
#include <string_view>
#include <thread>

namespace platform {

namespace {

constexpr const char* logind = "org.freedesktop.login1";
constexpr const char* sessionInterface = "org.freedesktop.login1.Session";
constexpr const char* screenSaverName = "org.freedesktop.ScreenSaver";
constexpr const char* screenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr std::uint64_t callTimeout = 500'000;  // microseconds

// Empty means logind gave no usable answer, which callers keep apart from false. sd-bus writes a
// 'b' property as an int, so the variable it fills must be an int and not a bool.
std::optional<bool> booleanProperty(sd_bus* bus, const char* path, const char* name) {
    if (!bus) return std::nullopt;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int value = 0;
    const int read =
        sd_bus_get_property_trivial(bus, logind, path, sessionInterface, name, &error, 'b', &value);
    sd_bus_error_free(&error);
    if (read < 0) return std::nullopt;
    return value != 0;
}

// Asks logind's manager for the session's object path, with half a second for the GetSession call.
// Empty on any failure, so the caller can ask again at its next reading.
std::optional<std::string> sessionPath(sd_bus* bus, const std::string& sessionId) {
    if (!bus) return std::nullopt;
    sd_bus_message* request = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::optional<std::string> path;
    if (sd_bus_message_new_method_call(bus, &request, logind, "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", "GetSession") >= 0 &&
        sd_bus_message_append(request, "s", sessionId.c_str()) >= 0 &&
        sd_bus_call(bus, request, callTimeout, &error, &reply) >= 0) {
        const char* text = nullptr;
        // The text points into the reply, so it is copied before the reply is released.
        if (sd_bus_message_read(reply, "o", &text) >= 0 && text) path = text;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(request);
    return path;
}

std::optional<bool> screenSaverActive(sd_bus* bus) {
    if (!bus) return std::nullopt;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::optional<bool> active;
    if (sd_bus_call_method(bus, screenSaverName, screenSaverPath, screenSaverName, "GetActive", &error,
                           &reply, "") >= 0) {
        int value = 0;
        if (sd_bus_message_read(reply, "b", &value) >= 0) active = value != 0;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return active;
}

// xscreensaver, the locker most X11 desktops without their own offer, sets neither logind's
// LockedHint nor org.freedesktop.ScreenSaver's state: it tells its state on the root window, where
// the first number of _SCREENSAVER_STATUS is the atom LOCK while the screen is locked.
bool xscreensaverHoldsLock(Display* display) {
    if (!display) return false;
    const auto status = longProperty(display, DefaultRootWindow(display), "_SCREENSAVER_STATUS", XA_INTEGER);
    if (!status || status->empty()) return false;
    // With False the atom is made when it does not exist yet, so it is not None and a status that
    // begins with 0 does not match it.
    return status->front() == XInternAtom(display, "LOCK", False);
}

// The keys that come before xscreensaver's password dialog is up are dropped: the first motion or
// key starts the dialog's own process, which takes a moment to map its window (an override-redirect
// window of xscreensaver's class, smaller than the saver's full-screen ones).
bool xscreensaverDialogShown(Display* display) {
    // A window may go between the listing and the question about it.
    ignoreXErrors();
    Window root = DefaultRootWindow(display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return false;
    const int screen = DefaultScreen(display);
    const int screenWidth = DisplayWidth(display, screen);
    const int screenHeight = DisplayHeight(display, screen);
    bool shown = false;
    for (unsigned int index = 0; index < count && !shown; ++index) {
        XWindowAttributes attributes{};
        // Passes over hidden windows, those a window manager handles, one-pixel ones and those
        // covering the screen. On a 1920 by 1080 screen a 600 by 300 window goes on to the class
        // check; one of 1920 by 1080 does not.
        if (!XGetWindowAttributes(display, children[index], &attributes) ||
            attributes.map_state != IsViewable || !attributes.override_redirect || attributes.width <= 1 ||
            attributes.height <= 1 || (attributes.width >= screenWidth && attributes.height >= screenHeight))
            continue;
        XClassHint hint{};
        if (XGetClassHint(display, children[index], &hint)) {
            shown = hint.res_name && std::string_view(hint.res_name) == "xscreensaver";
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
    }
    if (children) XFree(children);
    return shown;
}

constexpr auto xscreensaverDialogLimit = std::chrono::seconds(3);

const base::Logger& lockScreenLog() {
    static const base::Logger instance("org.velmark.orvanta", "lock-screen");
    return instance;
}

int waylandCodeFor(LockScreenKey key) {
    switch (key) {
        case LockScreenKey::escape: return evdev::escape;
        case LockScreenKey::shift: return evdev::leftShift;
        case LockScreenKey::returnKey: return evdev::enter;
    }
    return 0;
}

void simulateUserActivity(sd_bus* bus) {
    if (!bus) return;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_call_method(bus, screenSaverName, screenSaverPath, screenSaverName, "SimulateUserActivity", &error,
                       nullptr, "");
    sd_bus_error_free(&error);
}

}  // namespace

// The watcher's own connections, used on its thread only.
struct WatchConnections {
    sd_bus* system = nullptr;
    sd_bus* session = nullptr;
    Display* display = nullptr;
    std::optional<std::string> sessionPath;

    // Runs when watch() returns, still on the watcher's thread, so the connections are closed
    // before the join in ~LinuxLockScreen ends. A bus that did not open is null, which
    // sd_bus_flush_close_unref accepts.
    ~WatchConnections() {
        sd_bus_flush_close_unref(system);
        sd_bus_flush_close_unref(session);
        if (display) XConnectionLoss::close(display);
    }
};

LinuxLockScreen::LinuxLockScreen(Options options)
    : options_(std::move(options)),
      session_(LogindSessionControl::Options{.busAddress = options_.systemBusAddress,
                                             .sessionId = options_.sessionId}),
      following_(options_.following) {
    // On Wayland neither display_ nor typing_ is set up, so pointerLocation and displayRightEdge
    // find nothing and keys go through the portal keyboard.
    if (options_.waylandKeyboard) {
        watcher_ = std::thread([this] { watch(); });
        return;
    }
    display_ = XConnectionLoss::open(options_.display ? options_.display->c_str() : nullptr,
                                     [this](Display* display) {
                                         // The set-up succeeds without XTEST too: the lock state
                                         // and the pointer can still be read, and canPostEvents
                                         // refuses input by hasXTest_.
                                         hasXTest_ = queryXTest(display);
                                         return true;
                                     });
    if (display_) typing_ = std::make_unique<XTestTextTyping>(options_.display);
    watcher_ = std::thread([this] { watch(); });
}

LinuxLockScreen::~LinuxLockScreen() {
    {
        // Set under the lock, or the watcher could check its condition, miss the notice and sleep
        // on.
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    watcher_.join();
    typing_.reset();
    if (display_) XConnectionLoss::close(display_);
}

// One pass over all the sources, made on the watcher's thread without lock_, since the calls may
// block. What cannot be read keeps State's default or counts as false.
LinuxLockScreen::State LinuxLockScreen::read(WatchConnections& connections) {
    State state;
    // The path is looked up once and kept; while logind does not give one, each pass asks again.
    if (!connections.sessionPath)
        connections.sessionPath = sessionPath(connections.system, options_.sessionId);
    if (connections.sessionPath) {
        const auto locked =
            booleanProperty(connections.system, connections.sessionPath->c_str(), "LockedHint");
        const auto active = booleanProperty(connections.system, connections.sessionPath->c_str(), "Active");
        // Known only when both properties were read, so report() can tell a failed reading from an
        // unlocked session.
        state.sessionKnown = locked.has_value() && active.has_value();
        // A Wayland session's X server is Xwayland, where no X locker holds the screen.
        state.locked = locked.value_or(false) ||
                       (!options_.waylandKeyboard && xscreensaverHoldsLock(connections.display));
        state.sessionActive = active.value_or(false);
    }
    state.screenSaverActive = screenSaverActive(connections.session).value_or(false);
    if (connections.display) {
        state.displayOpen = true;
        int dummy = 0;
        if (DPMSQueryExtension(connections.display, &dummy, &dummy) && DPMSCapable(connections.display)) {
            CARD16 level = DPMSModeOn;
            BOOL enabled = False;
            // Standby, suspend and off all count as asleep, but only while DPMS is enabled.
            if (DPMSInfo(connections.display, &level, &enabled))
                state.displayAsleep = enabled && level != DPMSModeOn;
        }
        if (XScreenSaverQueryExtension(connections.display, &dummy, &dummy)) {
            if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
                // The idle time comes in milliseconds: 2500 gives 2.5.
                if (XScreenSaverQueryInfo(connections.display, DefaultRootWindow(connections.display), info))
                    state.idleSeconds = static_cast<double>(info->idle) / 1000.0;
                XFree(info);
            }
        }
    }
    return state;
}

// The loop lets go of lock_ only while it talks to the servers and while it sleeps. It takes a
// reading, publishes it, wakes those waiting in refresh(), and then sleeps: for pollInterval while
// following, otherwise until it is asked.
void LinuxLockScreen::watch() {
    WatchConnections connections;
    connections.system = openBus(options_.systemBusAddress, BusKind::system);
    connections.session = openBus(options_.sessionBusAddress, BusKind::session);
    // read() asks for both extensions on every pass; the first asking is the display's set-up.
    connections.display =
        XConnectionLoss::open(options_.display ? options_.display->c_str() : nullptr, [](Display* display) {
            int unused = 0;
            DPMSQueryExtension(display, &unused, &unused);
            XScreenSaverQueryExtension(display, &unused, &unused);
            return true;
        });
    std::unique_lock guard(lock_);
    bool first = true;
    while (!stopping_) {
        // Both requests are taken before the lock is let go, so one made during the reading is
        // kept for the next pass.
        const bool activity = std::exchange(activityRequested_, false);
        refreshRequested_ = false;
        guard.unlock();
        if (activity) {
            simulateUserActivity(connections.session);
            if (connections.display) {
                XResetScreenSaver(connections.display);
                XFlush(connections.display);
            }
        }
        const State next = read(connections);
        guard.lock();
        const State before = state_;
        state_ = next;
        ++readings_;
        // The first reading has only State's defaults before it, so its differences are no events.
        if (!first) report(before, next);
        first = false;
        wake_.notify_all();
        const auto asked = [this] {
            // The count keeps the passes going back to back until a refresh has its second
            // reading; refreshRequested_ alone is cleared by the first.
            return stopping_ || activityRequested_ || refreshRequested_ || readings_ < refreshTarget_;
        };
        if (following_) {
            // Turning following off does not end this sleep: it runs out, one more reading is
            // taken, and only then does the watcher wait to be asked.
            wake_.wait_for(guard, std::chrono::duration<double>(options_.pollInterval), asked);
        } else {
            wake_.wait(guard, [&] { return asked() || following_; });
        }
    }
}

void LinuxLockScreen::setFollowing(bool following) {
    {
        std::lock_guard guard(lock_);
        following_ = following;
    }
    wake_.notify_all();
}

std::uint64_t LinuxLockScreen::readingCount() const {
    std::lock_guard guard(lock_);
    return readings_;
}

void LinuxLockScreen::refresh() {
    std::unique_lock guard(lock_);
    // A reading under way may predate the caller's change: the one after it counts.
    const auto target = readings_ + 2;
    refreshTarget_ = std::max(refreshTarget_, target);
    refreshRequested_ = true;
    wake_.notify_all();
    // After five seconds it returns without the fresh reading, and snapshot() gives whatever was
    // stored last.
    wake_.wait_for(guard, std::chrono::seconds(5), [&] { return readings_ >= target || stopping_; });
}

// Called with the lock held.
void LinuxLockScreen::report(const State& before, const State& after) {
    if (before.displayAsleep != after.displayAsleep)
        deliver(after.displayAsleep ? LockScreenEvent::displaySleep : LockScreenEvent::displayWake);
    if (before.screenSaverActive != after.screenSaverActive)
        deliver(after.screenSaverActive ? LockScreenEvent::screenSaverStarted
                                        : LockScreenEvent::screenSaverEnding);
    // Both readings must know the session: one that failed may have `locked` false, which after a
    // locked one would look like an unlock.
    if (before.sessionKnown && after.sessionKnown) {
        if (before.locked && !after.locked) deliver(LockScreenEvent::screenUnlocked);
        if (before.sessionActive && !after.sessionActive) deliver(LockScreenEvent::sessionResigned);
    }
}

// Reached through report(), so lock_ is held. Observers are posted to their executors and not
// called here, so one that calls back into this class does not run inside the held lock.
void LinuxLockScreen::deliver(LockScreenEvent event) {
    // Entries whose flag went false are dropped here, at the next event, rather than at the moment
    // it changes.
    std::erase_if(observers_, [](const Entry& entry) { return !entry.active->load(); });
    for (const auto& entry : observers_) {
        boost::asio::post(entry.executor, [observer = entry.observer, active = entry.active, event] {
            // Asked again because the flag can go false between the post and the run.
            if (active->load()) (*observer)(event);
        });
    }
}

base::Subscription LinuxLockScreen::observe(boost::asio::any_io_executor executor, Observer observer) {
    auto active = std::make_shared<std::atomic<bool>>(true);
    std::lock_guard guard(lock_);
    observers_.push_back(Entry{std::move(executor), std::make_shared<Observer>(std::move(observer)), active});
    return base::Subscription(active);
}

LinuxLockScreen::State LinuxLockScreen::snapshot() const {
    std::lock_guard guard(lock_);
    return state_;
}

std::optional<bool> LinuxLockScreen::isScreenLocked() {
    const auto state = snapshot();
    // A session that is not the one on the console cannot tell.
    if (!state.sessionKnown || !state.sessionActive) return std::nullopt;
    return state.locked;
}

// Reads the sources anew on the caller's thread instead of taking the snapshot, which may be a
// poll interval old or older. The connections open on first use, are kept, and are tried again
// while missing. Without an active, readable session `locked` stays as LockReading starts out.
LockScreen::LockReading LinuxLockScreen::readLockNow() {
    std::lock_guard input(inputLock_);
    if (!freshSystem_) freshSystem_.reset(openBus(options_.systemBusAddress, BusKind::system));
    if (!freshSession_) freshSession_.reset(openBus(options_.sessionBusAddress, BusKind::session));
    if (!freshSessionPath_) freshSessionPath_ = sessionPath(freshSystem_.get(), options_.sessionId);
    LockReading reading;
    if (freshSessionPath_) {
        const auto locked = booleanProperty(freshSystem_.get(), freshSessionPath_->c_str(), "LockedHint");
        const auto active = booleanProperty(freshSystem_.get(), freshSessionPath_->c_str(), "Active");
        // A session that is not the one on the console cannot tell.
        if (locked && active == true)
            reading.locked = *locked || (!options_.waylandKeyboard && xscreensaverHoldsLock(display_));
    }
    reading.screenSaverActive = screenSaverActive(freshSession_.get()).value_or(false);
    if (options_.waylandKeyboard)
        reading.passwordFieldFocused = options_.passwordFieldFocused && options_.passwordFieldFocused();
    return reading;
}

bool LinuxLockScreen::isDisplayAwake() {
    const auto state = snapshot();
    // A Wayland compositor tells no X client its power state: only a known sleep counts there.
    if (options_.waylandKeyboard) return !state.displayAsleep;
    return state.displayOpen && !state.displayAsleep;
}

bool LinuxLockScreen::canPostEvents() {
    // The lock screen cannot show the desktop's consent dialog: only consent given before counts.
    if (options_.waylandKeyboard) return options_.waylandKeyboard->consent() == RemoteInputConsent::allowed;
    return display_ != nullptr && hasXTest_;
}

// Idle time as of the last reading; the time passed since then is not added.
std::optional<double> LinuxLockScreen::secondsSinceLastInput() {
    return snapshot().idleSeconds;
}

// Only leaves a request and returns; the watcher makes the server calls on its own thread, ahead
// of its next reading.
void LinuxLockScreen::declareUserActivity() {
    {
        std::lock_guard guard(lock_);
        activityRequested_ = true;
    }
    wake_.notify_all();
}

bool LinuxLockScreen::lockSession() {
    bool locked = false;
    {
        std::lock_guard input(inputLock_);
        locked = session_.lockScreen();
    }
    // Called outside inputLock_, since it may wait for seconds and would hold up other input. It
    // brings the snapshot up to date after the request; the value returned is still lockScreen()'s
    // answer, not the state read afterwards.
    refresh();
    return locked;
}

bool LinuxLockScreen::tapKey(LockScreenKey key, bool withShift) {
    if (!canPostEvents()) return false;
    if (auto* keyboard = options_.waylandKeyboard) {
        int code = waylandCodeFor(key);
        // gnome-shell lifts its curtain for a key that types or for Escape, never for Shift alone:
        // while the password field is not up, the waking tap is an Escape.
        if (key == LockScreenKey::shift &&
            !(options_.passwordFieldFocused && options_.passwordFieldFocused()))
            code = evdev::escape;
        const bool wrap = withShift && key != LockScreenKey::shift;
        // The Shift flag belongs to the key-down only.
        bool posted = true;
        if (wrap) posted = keyboard->keyboardKeycode(evdev::leftShift, true);
        // The call stands before `&& posted` so that it is made even after a failure: a key that
        // went down is still let go.
        posted = keyboard->keyboardKeycode(code, true) && posted;
        if (wrap) posted = keyboard->keyboardKeycode(evdev::leftShift, false) && posted;
        return keyboard->keyboardKeycode(code, false) && posted;
    }
    std::lock_guard input(inputLock_);
    const KeySym symbol = key == LockScreenKey::escape  ? XK_Escape
                          : key == LockScreenKey::shift ? XK_Shift_L
                                                        : XK_Return;
    const KeyCode code = XKeysymToKeycode(display_, symbol);
    const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
    // Key code 0 means the keyboard has no key for the symbol. A missing Shift key does not refuse
    // the tap, it only drops the wrap.
    if (code == 0) return false;
    const bool wrap = withShift && key != LockScreenKey::shift && shift != 0;
    // The Shift flag belongs to the key-down only.
    if (wrap) XTestFakeKeyEvent(display_, shift, True, CurrentTime);
    const bool down = XTestFakeKeyEvent(display_, code, True, CurrentTime) != 0;
    if (wrap) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
    const bool up = XTestFakeKeyEvent(display_, code, False, CurrentTime) != 0;
    XSync(display_, False);
    return down && up;
}

bool LinuxLockScreen::typeChunk(std::u16string_view chunk) {
    if (auto* keyboard = options_.waylandKeyboard) {
        if (!canPostEvents()) return false;
        const auto characters = base::decodeUtf8(base::toUtf8(chunk));
        if (!characters || characters->empty()) return false;
        const auto layout = options_.waylandLayout ? options_.waylandLayout() : nullptr;
        // The strokes of the whole chunk are planned before the first tap, so one character
        // without a stroke means that nothing of the chunk is typed.
        const auto strokes = layout ? PortalKeyEventPoster::plan(*layout, *characters) : std::nullopt;
        if (!strokes) {
            // Typed by its symbol, it would be answered with success and type nothing, or
            // type another character: the unlock stops short instead.
            lockScreenLog().notice(
                layout ? "the unlock password holds a character without a key on the desktop's "
                         "keyboard layout: not typed"
                       : "the desktop's keyboard layout could not be read: not typed");
            return false;
        }
        bool posted = true;
        for (const auto& stroke : *strokes) posted = PortalKeyEventPoster::tap(*keyboard, stroke) && posted;
        return posted;
    }
    std::lock_guard input(inputLock_);
    if (display_ && xscreensaverHoldsLock(display_)) {
        // Looks every 50 ms for up to 3 seconds, with inputLock_ held so that no other X input of
        // this object goes in between. When the time runs out it types all the same.
        const auto deadline = std::chrono::steady_clock::now() + xscreensaverDialogLimit;
        while (!xscreensaverDialogShown(display_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return typing_ && typing_->typeChunk(0, chunk);
}

bool LinuxLockScreen::canType(std::u16string_view text) {
    if (options_.waylandKeyboard) {
        const auto characters = base::decodeUtf8(base::toUtf8(text));
        // Makes the same plan as typeChunk, on the layout of this moment; typeChunk asks for the
        // layout and plans again, as it may have changed in between.
        const auto layout = options_.waylandLayout ? options_.waylandLayout() : nullptr;
        return characters && layout && PortalKeyEventPoster::plan(*layout, *characters).has_value();
    }
    std::lock_guard input(inputLock_);
    // Not through a lent key code: the locker reads the key while its mapping changes under it
    // and takes another character, and a wrong password counts towards the account's lockout. A
    // password the layout cannot type is refused whole, as on Wayland.
    return typing_ && typing_->typesOnLayout(text);
}

std::optional<ScreenPoint> LinuxLockScreen::pointerLocation() {
    if (!display_) return std::nullopt;
    std::lock_guard input(inputLock_);
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    unsigned int mask = 0;
    // False means the pointer is on another screen of the display, so there is no position to give
    // on this one.
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &windowX,
                       &windowY, &mask))
        return std::nullopt;
    return ScreenPoint{static_cast<double>(rootX), static_cast<double>(rootY)};
}

std::optional<double> LinuxLockScreen::displayRightEdge(ScreenPoint point) {
    if (!display_) return std::nullopt;
    std::lock_guard input(inputLock_);
    const int screen = DefaultScreen(display_);
    const double width = DisplayWidth(display_, screen);
    const double height = DisplayHeight(display_, screen);
    // The left and top edges belong to the screen, the right and bottom do not: at a width of
    // 1920, x = 1919 gives 1920 and x = 1920 gives nothing.
    if (point.x < 0 || point.x >= width || point.y < 0 || point.y >= height) return std::nullopt;
    return width;
}

// The second argument is ignored: the pointer jumps to the target in one step. On Wayland there is
// only a keyboard to send through, so the move is refused.
bool LinuxLockScreen::movePointer(ScreenPoint to, double) {
    if (options_.waylandKeyboard || !canPostEvents()) return false;
    std::lock_guard input(inputLock_);
    // The -1 stands for the screen the pointer is on. Fractions are cut off, so 10.9 goes to 10.
    const bool moved =
        XTestFakeMotionEvent(display_, -1, static_cast<int>(to.x), static_cast<int>(to.y), CurrentTime) != 0;
    XSync(display_, False);
    return moved;
}

}  // namespace platform

#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Linux/LogindSessionControl.hpp"
#include "Platform/Linux/SdBus.hpp"
#include "Platform/Linux/XTestTextTyping.hpp"
#include "Platform/Linux/XkbKeyboardLayout.hpp"
#include "Platform/LockScreen.hpp"
#include "Platform/RemoteDesktopDevices.hpp"

using Display = struct _XDisplay;

namespace platform {

// The console session's screen on a Linux desktop: lock state and console ownership from logind
// (the session's LockedHint and Active), the screen saver and user activity from
// org.freedesktop.ScreenSaver on the session bus, the display's power (DPMS) and the idle time
// from the X server, and keys, text and pointer moves through XTEST. A watcher thread of its own
// reads the bus and X state a few times a second while it is following (the feature that needs
// it is on), so the queries answer at once from its last reading, and reports changes as events.
// While it is not following it reads only when asked to (a refresh, declared activity): nothing
// polls for a feature that is off. Changes made while it did not follow are reported by the first
// reading once it follows again.
//
// In a Wayland session XTEST would type into Xwayland's windows, never into the lock screen: keys
// go only through the desktop's lent keyboard there, by the keys of the compositor's layout (a
// password with a character without a key there is refused whole, never typed in part or with
// another character), and every fresh reading says whether the lock screen's password field has
// the focus. The pointer is neither read nor moved.
class LinuxLockScreen final : public LockScreen {
public:
    struct Options {
        // Empty: the system bus.
        std::string systemBusAddress{};
        // Empty: the session bus of the environment.
        std::string sessionBusAddress{};
        std::string sessionId = "auto";
        // None: $DISPLAY.
        std::optional<std::string> display{};
        double pollInterval = 0.25;
        // Whether the watcher polls from the start.
        bool following = true;
        // A Wayland session's keyboard: set, XTEST is never opened. Outlives this.
        RemoteDesktopDevices* waylandKeyboard = nullptr;
        // The layout the compositor maps the lent keyboard's key codes by.
        KeyboardLayoutSource waylandLayout{};
        // Wayland: whether the lock screen's password field has the focus, asked afresh on the
        // posting thread; without it the field never counts as focused.
        std::function<bool()> passwordFieldFocused{};
    };

    explicit LinuxLockScreen(Options options);
    ~LinuxLockScreen() override;
    LinuxLockScreen(const LinuxLockScreen&) = delete;
    LinuxLockScreen& operator=(const LinuxLockScreen&) = delete;

    std::optional<bool> isScreenLocked() override;
    LockReading readLockNow() override;
    bool isDisplayAwake() override;
    bool canPostEvents() override;
    std::optional<double> secondsSinceLastInput() override;
    void declareUserActivity() override;
    bool lockSession() override;
    bool tapKey(LockScreenKey key, bool withShift) override;
    bool typeChunk(std::u16string_view chunk) override;
    bool canType(std::u16string_view text) override;
    std::optional<ScreenPoint> pointerLocation() override;
    std::optional<double> displayRightEdge(ScreenPoint point) override;
    bool movePointer(ScreenPoint to, double deltaX) override;
    base::Subscription observe(boost::asio::any_io_executor executor, Observer observer) override;

    // Waits until the watcher has read the state once more (for callers that just changed it).
    void refresh();
    // Starts or stops the periodic reading.
    void setFollowing(bool following);
    // How many readings the watcher has taken.
    std::uint64_t readingCount() const;

private:
    struct State {
        // Known session on the console (Active) and its lock.
        bool sessionKnown = false;
        bool sessionActive = false;
        bool locked = false;
        bool displayOpen = false;
        bool displayAsleep = false;
        bool screenSaverActive = false;
        std::optional<double> idleSeconds;
    };
    struct Entry {
        boost::asio::any_io_executor executor;
        std::shared_ptr<Observer> observer;
        std::shared_ptr<std::atomic<bool>> active;
    };

    void watch();
    State read(struct WatchConnections& connections);
    void report(const State& before, const State& after);
    void deliver(LockScreenEvent event);
    State snapshot() const;

    Options options_;
    LogindSessionControl session_;
    // Xlib is not set up for several threads here: the display connection, the typing connection
    // and the bus connections of fresh readings are used under this lock, one caller at a time
    // (in the application always the proximity feature's input worker).
    std::mutex inputLock_;
    Display* display_ = nullptr;
    bool hasXTest_ = false;
    // The bus connections of fresh readings, under the input lock (the watcher has its own).
    sdbus::Bus freshSystem_;
    sdbus::Bus freshSession_;
    std::optional<std::string> freshSessionPath_;
    std::unique_ptr<XTestTextTyping> typing_;

    mutable std::mutex lock_;
    std::condition_variable wake_;
    State state_;
    std::uint64_t readings_ = 0;
    bool activityRequested_ = false;
    bool refreshRequested_ = false;
    // The reading a refresh waits for; taken also while not following.
    std::uint64_t refreshTarget_ = 0;
    bool following_;
    bool stopping_ = false;
    std::vector<Entry> observers_;
    std::thread watcher_;
};

}  // namespace platform

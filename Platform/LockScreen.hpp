#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <optional>
#include <string_view>

#include "Base/Published.hpp"
#include "Platform/ScreenGeometry.hpp"

namespace platform {

// Keys the lock screen needs.
enum class LockScreenKey { escape, shift, returnKey };

// What happens to the session's screen, as the proximity feature follows it.
enum class LockScreenEvent {
    displaySleep,
    displayWake,
    screenSaverStarted,
    screenSaverEnding,
    screenUnlocked,
    // Another session took the console.
    sessionResigned
};

// The console session's screen: its lock state, the display's power, user activity and the
// keyboard and pointer input that reaches the login window. The queries (isScreenLocked,
// isDisplayAwake, canPostEvents, secondsSinceLastInput) and declareUserActivity answer from what
// the facility last learned, so they never block and may be asked on the main loop. The fresh
// reading, the session lock, the posts and the pointer reads block for round trips to the bus or
// the display server: they belong on one worker thread, never the main loop.
class LockScreen {
public:
    using Observer = std::function<void(LockScreenEvent)>;

    virtual ~LockScreen() = default;

    // The lock as its sources tell it at this very moment.
    struct LockReading {
        // Absent when it cannot be told (no session, or the session is not on the console).
        std::optional<bool> locked;
        // The screen saver covers the screen: keys would reach it, not the password field.
        bool screenSaverActive = false;
        // Whether the lock screen's password field holds the keyboard focus, where keys reach
        // whatever has it (a Wayland desktop's keyboard); absent where keys can reach only the login
        // window anyway.
        std::optional<bool> passwordFieldFocused{};
    };

    // Absent when it cannot be told (no session, or the session is not on the console).
    virtual std::optional<bool> isScreenLocked() = 0;
    // Asks the sources afresh instead of answering from the last reading: the check right before
    // a key of the password goes out, which must not trust a state the user may have changed
    // since. Blocks for a few local calls.
    virtual LockReading readLockNow() = 0;
    // The main display exists and is not asleep.
    virtual bool isDisplayAwake() = 0;
    // Synthetic input may be posted (checked without asking the user).
    virtual bool canPostEvents() = 0;
    // Seconds since the user's last keyboard or pointer input; absent when unknown.
    virtual std::optional<double> secondsSinceLastInput() = 0;

    // Wakes the display and restarts the idle countdown, as the user's input would.
    virtual void declareUserActivity() = 0;
    // Locks the session now; true when the request was accepted.
    virtual bool lockSession() = 0;

    // One key-down and key-up; `withShift` sets the Shift flag on the key-down only.
    virtual bool tapKey(LockScreenKey key, bool withShift) = 0;
    // One key-down/key-up pair carrying the text (a few UTF-16 units).
    virtual bool typeChunk(std::u16string_view chunk) = 0;
    // Whether every character of the text can be typed on the keyboard's layout as it stands: a
    // password is typed whole or not at all.
    virtual bool canType(std::u16string_view text) = 0;
    virtual std::optional<ScreenPoint> pointerLocation() = 0;
    // The right edge of the display under the point; absent when no display holds it.
    virtual std::optional<double> displayRightEdge(ScreenPoint point) = 0;
    virtual bool movePointer(ScreenPoint to, double deltaX) = 0;

    // Events are delivered on the executor until the subscription ends.
    [[nodiscard]] virtual base::Subscription observe(boost::asio::any_io_executor executor,
                                                     Observer observer) = 0;
};

}  // namespace platform

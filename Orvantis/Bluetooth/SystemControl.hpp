#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Base/MainLoop.hpp"
#include "Orvantis/Bluetooth/BluetoothUnlockCoordinator.hpp"
#include "Orvantis/Core/BackgroundQueue.hpp"
#include "Platform/BoundedProcess.hpp"
#include "Platform/LockScreen.hpp"

namespace orvanta {

// The few operations through which proximity lock and unlock touches the login window. Every key
// is posted only after a fresh check that the display is awake and the screen still locked, so
// no keystroke of the password can land anywhere but the login window. Main loop only; the
// session lock and the display-sleep tool run on a worker.
class SystemControl {
public:
    using PasswordEntry = BluetoothUnlockCoordinator::PasswordEntry;

    static constexpr std::size_t unitsPerEvent = 20;
    static constexpr double pointerNudge = 6;
    static constexpr double displaySleepTimeout = 10.0;

    struct Collaborators {
        base::MainLoop& loop;
        platform::LockScreen& screen;
        platform::BoundedProcessExecuting& runner;
        std::shared_ptr<BackgroundQueue> workers;
        // The display-sleep tool and its arguments; an empty executable disables the fallback.
        platform::BoundedProcessRequest displaySleep;
    };

    explicit SystemControl(Collaborators collaborators);

    std::optional<bool> isScreenLocked() { return screen_.isScreenLocked(); }
    bool isDisplayAwake() { return screen_.isDisplayAwake(); }
    bool canPostEvents() { return screen_.canPostEvents(); }
    void declareUserActivity() { screen_.declareUserActivity(); }

    void prepareLoginWindow(bool screenSaverRunning);
    PasswordEntry typeText(const std::string& text);
    bool pressReturn();
    // Escape into the password field; false when the checks refused it.
    bool pressEscape();
    // Locks the session, falling back to putting the display to sleep; the completion runs on
    // the main loop with whether either worked.
    void lockScreen(std::function<void(bool)> completion);
    // The display-sleep tool, bounded by its time-out; the completion runs on the main loop.
    void lockScreenFallback(std::function<void(bool)> completion);

    platform::LockScreen& screen() { return screen_; }

private:
    // Keys of the password (and Return and the Escape that clears it) go only into the login
    // window; the keys that bring that window up may also go to a screen saver over it.
    enum class Keys { password, wakingLoginWindow };

    bool readyToPost(Keys keys);
    bool postingAllowed(Keys keys);
    bool tap(platform::LockScreenKey key, Keys keys, bool withShift = false);
    bool runDisplaySleep();

    base::MainLoop& loop_;
    platform::LockScreen& screen_;
    platform::BoundedProcessExecuting& runner_;
    platform::BoundedProcessRequest displaySleep_;
    // Last, so that work still queued finishes before the rest of this object goes.
    std::shared_ptr<BackgroundQueue> workers_;
};

// Cuts UTF-16 text into chunks of at most `units`, never between the two halves of a pair.
std::vector<std::u16string> chunkUtf16(std::u16string_view text, std::size_t units);

}  // namespace orvanta

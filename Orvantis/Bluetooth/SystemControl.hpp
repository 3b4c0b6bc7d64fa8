#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "Base/MainLoop.hpp"
#include "Base/WorkerThread.hpp"
#include "Orvantis/Bluetooth/BluetoothUnlockCoordinator.hpp"
#include "Platform/BoundedProcess.hpp"
#include "Platform/LockScreen.hpp"

namespace orvanta {

// The few operations through which proximity lock and unlock touches the login window. Every key
// is posted only after a fresh check that the display is awake and the screen still locked, so
// no keystroke of the password can land anywhere but the login window.
//
// Called on the main loop. The queries answer from the lock screen's watched state at once; every
// post, every fresh reading of the lock, the session lock and the display-sleep tool run on one
// worker of this object's own, one job after another in the order asked, and answers come back
// posted to the main loop. A key's fresh check and its post are made in one job, right after each
// other, so nothing the loop does can come between them.
class SystemControl {
public:
    using PasswordEntry = BluetoothUnlockCoordinator::PasswordEntry;

    static constexpr std::size_t unitsPerEvent = 20;
    static constexpr double pointerNudge = 6;
    static constexpr double displaySleepTimeout = 10.0;

    struct Collaborators {
        base::MainLoop& loop;
        // Must outlive the jobs given to `worker`.
        platform::LockScreen& screen;
        platform::BoundedProcessExecuting& runner;
        // Where every post and lock request runs, one at a time: X input and the bus connections
        // of fresh readings are used from this one thread only.
        std::shared_ptr<base::SerialWork> worker;
        // The display-sleep tool and its arguments; an empty executable disables the fallback.
        platform::BoundedProcessRequest displaySleep;
    };

    explicit SystemControl(Collaborators collaborators);
    // Clears what `clearUnsubmittedTyping` clears, as the worker's last job.
    ~SystemControl();
    SystemControl(const SystemControl&) = delete;
    SystemControl& operator=(const SystemControl&) = delete;

    std::optional<bool> isScreenLocked() { return screen_.isScreenLocked(); }
    bool isDisplayAwake() { return screen_.isDisplayAwake(); }
    bool canPostEvents() { return screen_.canPostEvents(); }
    void declareUserActivity() { screen_.declareUserActivity(); }

    // Brings the login window's password field up; nothing comes back. Jobs asked for later (the
    // password, Return) run after it.
    void prepareLoginWindow(bool screenSaverRunning);
    // Types the text piece by piece; stops before the next piece once `stop` is requested or a
    // fresh check fails. The completion runs on the main loop with how much went in.
    void typeText(std::string text, std::stop_token stop, std::function<void(PasswordEntry)> completion);
    // Whether the password may go in as far as the keyboard focus goes, from a fresh reading:
    // false only where the lock screen's field is known not to have it (it is still coming up).
    // The completion runs on the main loop.
    void passwordFieldReady(std::function<void(bool)> completion);
    // The completions below run on the main loop with whether the key was posted.
    void pressReturn(std::function<void(bool)> completion);
    // Escape into the password field.
    void pressEscape(std::function<void(bool)> completion);
    // After the jobs asked before it: typing that went in and was neither submitted nor cleared
    // is cleared with an Escape (after its fresh check). For an owner that goes away and so will
    // not clear it: a password left in the field would unlock the session for whoever presses
    // Return.
    void clearUnsubmittedTyping();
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

    // These run on the worker.
    static bool readyToPost(platform::LockScreen& screen, Keys keys);
    static bool postingAllowed(platform::LockScreen& screen, Keys keys);
    static bool tap(platform::LockScreen& screen, platform::LockScreenKey key, Keys keys,
                    bool withShift = false);
    static void prepareNow(platform::LockScreen& screen, bool screenSaverRunning);
    // Whether the password field may hold typed text; read and written on the worker only.
    struct FieldState {
        bool holdsTyping = false;
    };
    static PasswordEntry typeNow(platform::LockScreen& screen, const std::string& text,
                                 const std::stop_token& stop);
    // Escape into the password field, which then holds no typing.
    static bool escapeNow(platform::LockScreen& screen, FieldState& field);
    static bool runDisplaySleep(platform::BoundedProcessExecuting& runner,
                                const platform::BoundedProcessRequest& request);

    // Runs `job` on the worker and hands its result to `completion` on the loop.
    template <class Job, class Result>
    void onWorker(Job job, std::function<void(Result)> completion) {
        base::runThenPost(*worker_, loop_, std::move(job),
                          [completion = std::move(completion)](Result result) { completion(result); });
    }

    base::MainLoop& loop_;
    platform::LockScreen& screen_;
    platform::BoundedProcessExecuting& runner_;
    platform::BoundedProcessRequest displaySleep_;
    std::shared_ptr<FieldState> field_ = std::make_shared<FieldState>();
    // Last, so that a worker this object alone holds finishes the jobs still queued (which use the
    // screen and the runner, never this object) before the rest of it goes.
    std::shared_ptr<base::SerialWork> worker_;
};

// Cuts UTF-16 text into chunks of at most `units`, never between the two halves of a pair.
std::vector<std::u16string> chunkUtf16(std::u16string_view text, std::size_t units);

}  // namespace orvanta

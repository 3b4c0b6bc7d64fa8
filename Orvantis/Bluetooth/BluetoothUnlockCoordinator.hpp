#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "Base/ControlTimeSource.hpp"
#include "Base/Task.hpp"

namespace orvanta {

// Types the stored login password into the lock screen as one cancellable attempt at a time:
// waits until the login window can take input, makes sure its field is empty, types the password,
// presses Return only when all of it went in and the screen is still locked, and clears the field
// whenever it stops halfway. Every effect goes through the owner's actions. Main loop only: the
// actions that touch the screen answer through completions, which may run on any thread, and the
// attempt waits for them on the loop.
class BluetoothUnlockCoordinator {
public:
    struct Screen {
        // The login window is up.
        bool isLocked = false;
        // It cannot take input yet (the screen saver runs or the lock screen has not settled).
        bool isTransitioning = false;
    };

    enum class PasswordEntry { none, partial, complete };
    enum class PasswordFieldRecovery { unnecessary, cleared, blocked };

    struct Actions {
        // Absent: no unlock may be tried now.
        std::function<std::optional<Screen>()> readScreen;
        // Asks for the login window; the keys typed after it go in after it.
        std::function<void()> prepareLogin;
        // Each action below answers once through its completion, also when its owner is gone.
        std::function<void(std::function<void(PasswordFieldRecovery)>)> recoverPasswordField;
        std::function<void(std::function<void(std::optional<std::string>)>)> readPassword;
        // Whether the login window's password field has the keyboard focus yet, where that can be
        // told (false only while it is known not to). Absent: nothing to wait for.
        std::function<void(std::function<void(bool)>)> passwordFieldReady;
        // Typing stops between two pieces of the text once the stop is requested.
        std::function<void(const std::string&, std::stop_token, std::function<void(PasswordEntry)>)>
            typePassword;
        std::function<void(std::function<void(bool)>)> submitPassword;
        std::function<void(std::function<void()>)> clearPassword;
        std::function<void()> onUnlocked;
    };

    static constexpr double firstWait = 0.45;
    static constexpr double pollInterval = 0.15;
    static constexpr double settleLimit = 2.0;
    // How long a login window that is up waits for its password field to take the focus: the
    // lock screen lifts its curtain in an animation, slower on a busy machine.
    static constexpr double passwordFieldLimit = 3.0;
    static constexpr double clearedWait = 0.15;
    static constexpr double resultWait = 1.0;

    BluetoothUnlockCoordinator(base::ControlTimeSource& clock, Actions actions)
        : clock_(clock), actions_(std::move(actions)) {}
    ~BluetoothUnlockCoordinator() { cancel(); }
    BluetoothUnlockCoordinator(const BluetoothUnlockCoordinator&) = delete;
    BluetoothUnlockCoordinator& operator=(const BluetoothUnlockCoordinator&) = delete;

    // Starts an attempt unless one runs; `force` lets it bring up the login window first.
    void attemptUnlock(bool force);
    void cancel();
    bool isAttemptRunning() const { return attempt_ != nullptr; }

private:
    struct Attempt {
        bool cancelled = false;
        // Reaches typing that is under way on another thread.
        std::stop_source stop;
        base::Task task;
    };

    // An answer of an action may arrive after this coordinator is gone (its attempt cancelled):
    // past each such wait the steps look at the attempt before anything of this object, so the
    // steps below take the clock rather than use it through `this`.
    base::Awaitable<void> runAttempt(std::shared_ptr<Attempt> attempt, Actions actions, bool prepare);
    // Empties the slot at the end of an attempt that was not cancelled.
    static void finish(BluetoothUnlockCoordinator* coordinator, const Attempt& attempt);
    static base::Awaitable<bool> waitForLoginReady(base::ControlTimeSource& clock,
                                                   std::shared_ptr<Attempt> attempt, const Actions& actions);
    static base::Awaitable<bool> enterPassword(base::ControlTimeSource& clock,
                                               std::shared_ptr<Attempt> attempt, const Actions& actions,
                                               const std::string& password);
    template <class Result>
    static base::Awaitable<Result> answerOf(base::MainLoop& loop,
                                            std::function<void(std::function<void(Result)>)> start);
    static base::Awaitable<void> clearPassword(base::ControlTimeSource& clock, const Actions& actions);

    base::ControlTimeSource& clock_;
    Actions actions_;
    std::shared_ptr<Attempt> attempt_;
};

}  // namespace orvanta

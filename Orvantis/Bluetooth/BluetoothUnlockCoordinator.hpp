#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Base/ControlTimeSource.hpp"
#include "Base/Task.hpp"

namespace orvanta {

// Types the stored login password into the lock screen as one cancellable attempt at a time:
// waits until the login window can take input, makes sure its field is empty, types the password,
// presses Return only when all of it went in and the screen is still locked, and clears the field
// whenever it stops halfway. Every effect goes through the owner's actions. Main loop only.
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
        std::function<void()> prepareLogin;
        std::function<PasswordFieldRecovery()> recoverPasswordField;
        // The completion may run on any thread.
        std::function<void(std::function<void(std::optional<std::string>)>)> readPassword;
        std::function<PasswordEntry(const std::string&)> typePassword;
        std::function<bool()> submitPassword;
        std::function<void()> clearPassword;
        std::function<void()> onUnlocked;
    };

    static constexpr double firstWait = 0.45;
    static constexpr double pollInterval = 0.15;
    static constexpr double settleLimit = 2.0;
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
        base::Task task;
    };

    base::Awaitable<void> runAttempt(std::shared_ptr<Attempt> attempt, Actions actions, bool prepare);
    base::Awaitable<bool> waitForLoginReady(std::shared_ptr<Attempt> attempt, const Actions& actions);
    bool enterPassword(const Attempt& attempt, const Actions& actions, const std::string& password);
    base::Awaitable<std::optional<std::string>> readPassword(const Actions& actions);

    base::ControlTimeSource& clock_;
    Actions actions_;
    std::shared_ptr<Attempt> attempt_;
};

}  // namespace orvanta

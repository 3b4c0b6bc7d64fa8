#include "Orvantis/Bluetooth/BluetoothUnlockCoordinator.hpp"

namespace orvanta {
namespace {

using UnlockScreen = BluetoothUnlockCoordinator::Screen;

bool settledAndLocked(const std::optional<UnlockScreen>& screen) {
    return screen && screen->isLocked && !screen->isTransitioning;
}
bool unlocked(const std::optional<UnlockScreen>& screen) {
    return screen && !screen->isLocked && !screen->isTransitioning;
}

}  // namespace

void BluetoothUnlockCoordinator::attemptUnlock(bool force) {
    // A request while one runs is dropped, not queued.
    if (attempt_) return;
    const auto screen = actions_.readScreen();
    if (!screen) return;
    const bool prepare = force && screen->isLocked;
    auto attempt = std::make_shared<Attempt>();
    attempt_ = attempt;
    attempt->task = base::spawn(clock_.loop(), [this, attempt, actions = actions_, prepare] {
        return runAttempt(attempt, actions, prepare);
    });
}

void BluetoothUnlockCoordinator::cancel() {
    if (!attempt_) return;
    attempt_->cancelled = true;
    attempt_->task.cancel();
    attempt_.reset();
}

base::Awaitable<void> BluetoothUnlockCoordinator::runAttempt(std::shared_ptr<Attempt> attempt,
                                                             Actions actions, bool prepare) {
    auto finish = [this, &attempt] {
        // A cancelled attempt has already left the slot, which a newer attempt may hold now.
        if (!attempt->cancelled) attempt_.reset();
    };
    if (attempt->cancelled) co_return;
    if (prepare) {
        const auto screen = actions.readScreen();
        if (screen && screen->isLocked) actions.prepareLogin();
    }
    const bool ready = co_await waitForLoginReady(attempt, actions);
    if (!ready) co_return finish();

    switch (actions.recoverPasswordField()) {
        case PasswordFieldRecovery::unnecessary: break;
        case PasswordFieldRecovery::blocked: co_return finish();
        case PasswordFieldRecovery::cleared: {
            const bool slept = co_await clock_.sleep(clearedWait);
            if (!slept || attempt->cancelled) co_return;
            const auto screen = actions.readScreen();
            if (unlocked(screen)) actions.onUnlocked();
            if (!settledAndLocked(screen)) co_return finish();
            actions.prepareLogin();
            const bool readyAgain = co_await waitForLoginReady(attempt, actions);
            if (!readyAgain) co_return finish();
            break;
        }
    }

    // The read completes even when the attempt is cancelled meanwhile; typing then checks.
    const auto password = co_await readPassword(actions);
    if (!password || password->empty()) co_return finish();
    if (!enterPassword(*attempt, actions, *password)) co_return finish();

    const bool slept = co_await clock_.sleep(resultWait);
    if (!slept || attempt->cancelled) co_return;
    if (unlocked(actions.readScreen())) actions.onUnlocked();
    finish();
}

base::Awaitable<bool> BluetoothUnlockCoordinator::waitForLoginReady(std::shared_ptr<Attempt> attempt,
                                                                    const Actions& actions) {
    if (!co_await clock_.sleep(firstWait)) co_return false;
    const double start = clock_.uptime();
    auto screen = actions.readScreen();
    while (screen && screen->isTransitioning && clock_.uptime() < start + settleLimit) {
        if (!co_await clock_.sleep(pollInterval)) co_return false;
        screen = actions.readScreen();
    }
    if (attempt->cancelled) co_return false;
    screen = actions.readScreen();
    if (unlocked(screen)) {
        actions.onUnlocked();
        co_return false;
    }
    co_return settledAndLocked(screen);
}

bool BluetoothUnlockCoordinator::enterPassword(const Attempt& attempt, const Actions& actions,
                                               const std::string& password) {
    if (attempt.cancelled) return false;
    const auto before = actions.readScreen();
    if (unlocked(before)) actions.onUnlocked();
    if (!settledAndLocked(before)) return false;

    switch (actions.typePassword(password)) {
        case PasswordEntry::none: return false;
        case PasswordEntry::partial: actions.clearPassword(); return false;
        case PasswordEntry::complete: break;
    }
    // All of it is in the field: it is submitted only to a lock screen that is still there.
    if (attempt.cancelled) {
        actions.clearPassword();
        return false;
    }
    const auto after = actions.readScreen();
    if (unlocked(after)) actions.onUnlocked();
    if (!settledAndLocked(after) || !actions.submitPassword()) {
        actions.clearPassword();
        return false;
    }
    return true;
}

base::Awaitable<std::optional<std::string>> BluetoothUnlockCoordinator::readPassword(const Actions& actions) {
    auto& loop = clock_.loop();
    // The read answers on the store's own thread; the attempt resumes on the main loop. Kept in
    // named locals: g++ 12 mishandles temporaries inside a co_await expression.
    auto initiation = [&loop, start = actions.readPassword](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        start([shared, &loop](std::optional<std::string> password) {
            base::asio::post(loop.executor(), [shared, password = std::move(password)]() mutable {
                (*shared)(std::move(password));
            });
        });
    };
    auto operation =
        base::asio::async_initiate<const base::asio::use_awaitable_t<>&, void(std::optional<std::string>)>(
            std::move(initiation), base::asio::use_awaitable);
    auto password = co_await std::move(operation);
    co_return password;
}

}  // namespace orvanta

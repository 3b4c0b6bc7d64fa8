#include "Orvantis/Bluetooth/BluetoothUnlockCoordinator.hpp"

#include <cmath>

namespace orvanta {
namespace {

using UnlockScreen = BluetoothUnlockCoordinator::Screen;

bool settledAndLocked(const std::optional<UnlockScreen>& screen) {
    return screen && screen->isLocked && !screen->isTransitioning;
}
bool unlocked(const std::optional<UnlockScreen>& screen) {
    return screen && !screen->isLocked && !screen->isTransitioning;
}
// A fresh reading: the owner hears of an unlock, and the answer is whether the login window is up
// and settled.
bool settledAndLockedNow(const BluetoothUnlockCoordinator::Actions& actions) {
    const auto screen = actions.readScreen();
    if (unlocked(screen)) actions.onUnlocked();
    return settledAndLocked(screen);
}

}  // namespace

// Starts an action and waits for its one answer, which may come on any thread; the attempt
// resumes on the main loop. Not cancellable: an action under way on a worker finishes and
// answers. Kept in named locals: g++ 12 mishandles temporaries inside a co_await expression.
template <class Result>
base::Awaitable<Result> BluetoothUnlockCoordinator::answerOf(
    base::MainLoop& loop, std::function<void(std::function<void(Result)>)> start) {
    auto initiation = [&loop, start = std::move(start)](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        start([shared, &loop](Result result) {
            base::asio::post(loop.executor(), [shared, result = std::move(result)]() mutable {
                (*shared)(std::move(result));
            });
        });
    };
    auto operation = base::asio::async_initiate<const base::asio::use_awaitable_t<>&, void(Result)>(
        std::move(initiation), base::asio::use_awaitable);
    auto result = co_await std::move(operation);
    co_return result;
}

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
    attempt_->stop.request_stop();
    attempt_->task.cancel();
    attempt_.reset();
}

base::Awaitable<void> BluetoothUnlockCoordinator::runAttempt(std::shared_ptr<Attempt> attempt,
                                                             Actions actions, bool prepare) {
    if (attempt->cancelled) co_return;
    auto& clock = clock_;
    if (prepare) {
        const auto screen = actions.readScreen();
        if (screen && screen->isLocked) actions.prepareLogin();
    }
    const bool ready = co_await waitForLoginReady(clock, attempt, actions);
    if (!ready) co_return finish(this, *attempt);

    auto recovering = answerOf<PasswordFieldRecovery>(clock.loop(), actions.recoverPasswordField);
    const auto recovery = co_await std::move(recovering);
    if (attempt->cancelled) co_return;
    switch (recovery) {
        case PasswordFieldRecovery::unnecessary: break;
        case PasswordFieldRecovery::blocked: co_return finish(this, *attempt);
        case PasswordFieldRecovery::cleared: {
            const bool slept = co_await clock.sleep(clearedWait);
            if (!slept || attempt->cancelled) co_return;
            if (!settledAndLockedNow(actions)) co_return finish(this, *attempt);
            actions.prepareLogin();
            const bool readyAgain = co_await waitForLoginReady(clock, attempt, actions);
            if (!readyAgain) co_return finish(this, *attempt);
            break;
        }
    }

    // The read completes even when the attempt is cancelled meanwhile; typing then checks.
    auto reading = answerOf<std::optional<std::string>>(clock.loop(), actions.readPassword);
    const auto password = co_await std::move(reading);
    if (!password || password->empty()) co_return finish(this, *attempt);
    auto entering = enterPassword(clock, attempt, actions, *password);
    const bool submitted = co_await std::move(entering);
    if (!submitted) co_return finish(this, *attempt);

    const bool slept = co_await clock.sleep(resultWait);
    if (!slept || attempt->cancelled) co_return;
    if (unlocked(actions.readScreen())) actions.onUnlocked();
    finish(this, *attempt);
}

void BluetoothUnlockCoordinator::finish(BluetoothUnlockCoordinator* coordinator, const Attempt& attempt) {
    // A cancelled attempt has already left the slot, which a newer attempt may hold now, or the
    // coordinator is gone: only an attempt that was not cancelled may touch it.
    if (!attempt.cancelled) coordinator->attempt_.reset();
}

base::Awaitable<bool> BluetoothUnlockCoordinator::waitForLoginReady(base::ControlTimeSource& clock,
                                                                    std::shared_ptr<Attempt> attempt,
                                                                    const Actions& actions) {
    if (!co_await clock.sleep(firstWait)) co_return false;
    const double start = clock.uptime();
    auto screen = actions.readScreen();
    while (screen && screen->isTransitioning && clock.uptime() < start + settleLimit) {
        if (!co_await clock.sleep(pollInterval)) co_return false;
        screen = actions.readScreen();
    }
    if (attempt->cancelled || !settledAndLockedNow(actions)) co_return false;
    if (!actions.passwordFieldReady) co_return true;
    // Typing looks at the focus again before every piece and types nothing without it: a field
    // still without it at the limit ends the attempt there.
    const int polls = static_cast<int>(std::ceil(passwordFieldLimit / pollInterval - 1e-9));
    for (int polled = 0;; ++polled) {
        auto asking = answerOf<bool>(clock.loop(), actions.passwordFieldReady);
        const bool ready = co_await std::move(asking);
        if (attempt->cancelled) co_return false;
        if (ready || polled == polls) co_return true;
        if (!co_await clock.sleep(pollInterval) || attempt->cancelled || !settledAndLockedNow(actions))
            co_return false;
    }
}

base::Awaitable<bool> BluetoothUnlockCoordinator::enterPassword(base::ControlTimeSource& clock,
                                                                std::shared_ptr<Attempt> attempt,
                                                                const Actions& actions,
                                                                const std::string& password) {
    if (attempt->cancelled) co_return false;
    if (!settledAndLockedNow(actions)) co_return false;

    std::function<void(std::function<void(PasswordEntry)>)> type =
        [&actions, &password, stop = attempt->stop.get_token()](std::function<void(PasswordEntry)> done) {
            actions.typePassword(password, stop, std::move(done));
        };
    auto typing = answerOf<PasswordEntry>(clock.loop(), std::move(type));
    const auto entry = co_await std::move(typing);
    switch (entry) {
        case PasswordEntry::none: co_return false;
        case PasswordEntry::partial: co_await clearPassword(clock, actions); co_return false;
        case PasswordEntry::complete: break;
    }
    // All of it is in the field: it is submitted only to a lock screen that is still there.
    if (attempt->cancelled) {
        co_await clearPassword(clock, actions);
        co_return false;
    }
    bool submitted = false;
    if (settledAndLockedNow(actions)) {
        auto submitting = answerOf<bool>(clock.loop(), actions.submitPassword);
        submitted = co_await std::move(submitting);
    }
    if (!submitted) {
        co_await clearPassword(clock, actions);
        co_return false;
    }
    co_return true;
}

base::Awaitable<void> BluetoothUnlockCoordinator::clearPassword(base::ControlTimeSource& clock,
                                                                const Actions& actions) {
    std::function<void(std::function<void(bool)>)> clear = [&actions](std::function<void(bool)> done) {
        actions.clearPassword([done = std::move(done)] { done(true); });
    };
    auto clearing = answerOf<bool>(clock.loop(), std::move(clear));
    co_await std::move(clearing);
}

}  // namespace orvanta

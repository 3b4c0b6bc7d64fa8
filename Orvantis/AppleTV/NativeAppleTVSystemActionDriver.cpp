/*
 * Bridges the screen's callback requests to coroutines. Sleep, wake, show desktop and the power
 * reading all pass through perform, which starts one request and suspends until its completion
 * finishes a one-shot signal. Blanking notices arrive separately and are kept as a fallback for
 * the sleep state.
 */
#include "Orvantis/AppleTV/NativeAppleTVSystemActionDriver.hpp"

#include "Base/OneShotSignal.hpp"

namespace orvanta {

NativeAppleTVSystemActionDriver::NativeAppleTVSystemActionDriver(
    base::MainLoop& loop, std::shared_ptr<platform::DesktopScreen> screen)
    : loop_(loop), screen_(std::move(screen)) {
    // The observer holds the state weakly, so a notice delivered after the driver is gone has
    // nothing to write to.
    blanking_ = screen_->observeBlanking(loop_.executor(),
                                         [weak = std::weak_ptr(notifiedDisplayAsleep_)](bool blanked) {
                                             if (auto notified = weak.lock()) *notified = blanked;
                                         });
}

std::optional<bool> NativeAppleTVSystemActionDriver::displayAsleep() {
    // Tests whether a reading exists, not its value: a display known to be on gives false even
    // while the last blanking notice says true.
    if (auto poweredDown = screen_->poweredDown()) return poweredDown;
    return *notifiedDisplayAsleep_;
}

base::Awaitable<std::optional<bool>> NativeAppleTVSystemActionDriver::readDisplayAsleep() {
    // The outcome is ignored on purpose: after a failed or cancelled reading the caller still gets
    // whatever displayAsleep can tell.
    co_await perform(&platform::DesktopScreen::readPower);
    co_return displayAsleep();
}

base::Awaitable<AppleTVSystemActionResult> NativeAppleTVSystemActionDriver::perform(Request request) {
    if (co_await base::isCancelled()) co_return std::unexpected(AppleTVSystemActionError::cancelled());
    auto done = std::make_shared<base::OneShotSignal>();
    // The screen keeps the request; a caller called off meanwhile stops waiting for its answer.
    ((*screen_).*request)(loop_.executor(), [done](bool succeeded) { done->finish(succeeded); });
    const bool succeeded = co_await base::OneShotSignal::wait(done);
    // Checked before the outcome, so a caller cancelled while waiting gets cancelled even if the
    // request succeeded.
    if (co_await base::isCancelled()) co_return std::unexpected(AppleTVSystemActionError::cancelled());
    if (!succeeded) co_return std::unexpected(AppleTVSystemActionError::unavailable());
    co_return AppleTVSystemActionResult{};
}

base::Awaitable<AppleTVSystemActionResult> NativeAppleTVSystemActionDriver::sleepDisplay() {
    return perform(&platform::DesktopScreen::powerDown);
}

base::Awaitable<AppleTVSystemActionResult> NativeAppleTVSystemActionDriver::wakeDisplay() {
    return perform(&platform::DesktopScreen::wake);
}

base::Awaitable<AppleTVSystemActionResult> NativeAppleTVSystemActionDriver::showDesktop() {
    return perform(&platform::DesktopScreen::showDesktop);
}

}  // namespace orvanta

#include "Orvantis/AppleTV/AppleTVSystemActions.hpp"

#include <utility>
#include <vector>

namespace orvanta {

// The end of a display worker. Its waiter is the next worker, which must not start on the
// display before the previous one has let go of it, even when it is itself called off meanwhile.
struct DisplayWorkerEnd {
    bool ended = false;
    std::vector<std::function<void()>> waiters;

    void end() {
        ended = true;
        for (auto& resume : std::exchange(waiters, {})) resume();
    }

    // Resumes the caller once the worker has ended; a cancellation of the caller does not end it.
    // Not a coroutine itself, and the initiation captures nothing: g++ 12 releases a
    // shared_ptr held by a coroutine's by-value lambda argument once too often.
    static base::Awaitable<void> waitFor(std::shared_ptr<DisplayWorkerEnd> end) {
        return base::asio::async_initiate<decltype(base::asio::use_awaitable), void()>(
            [](auto handler, std::shared_ptr<DisplayWorkerEnd> end) {
                if (end->ended) {
                    auto executor = base::asio::get_associated_executor(handler);
                    base::asio::post(executor, std::move(handler));
                    return;
                }
                auto held = std::make_shared<decltype(handler)>(std::move(handler));
                end->waiters.push_back([held] {
                    auto executor = base::asio::get_associated_executor(*held);
                    base::asio::post(executor, std::move(*held));
                });
            },
            base::asio::use_awaitable, std::move(end));
    }
};

namespace {

// Ends a worker when the last copy of the worker's callable goes away.
struct EndOnRelease {
    std::shared_ptr<DisplayWorkerEnd> end;
    ~EndOnRelease() { end->end(); }
};

bool allows(const std::function<bool()>& isAuthorized) {
    return isAuthorized && isAuthorized();
}

}  // namespace

std::string AppleTVSystemActionError::description() const {
    switch (kind) {
        case Kind::processFailed: return "processFailed(" + std::to_string(status) + ")";
        case Kind::processSignalled: return "processSignalled(" + std::to_string(status) + ")";
        case Kind::unavailable: return "unavailable";
        case Kind::timedOut: return "timedOut";
        case Kind::cancelled: return "cancelled";
    }
    return "unavailable";
}

AppleTVSystemActions::AppleTVSystemActions(base::ControlTimeSource& timeSource,
                                           SystemAudioKeyEvents& audioKeys,
                                           std::shared_ptr<AppleTVSystemActionDriving> driver,
                                           double confirmationTimeout)
    : timeSource_(timeSource),
      audioKeys_(audioKeys),
      driver_(std::move(driver)),
      confirmationTimeout_(confirmationTimeout) {}

AppleTVSystemActions::~AppleTVSystemActions() {
    // The tasks hold the driver themselves; cancelled, they end at their next wait.
    cancelAll();
    *self_ = nullptr;
}

AppleTVSystemActions* AppleTVSystemActions::lock(const Weak& weak) {
    auto held = weak.lock();
    return held ? *held : nullptr;
}

void AppleTVSystemActions::perform(RemoteButton button, std::function<bool()> isAuthorized) {
    if (!allows(isAuthorized)) return;
    switch (button) {
        case RemoteButton::volumeUp: return postVolumeKey(SystemAudioKeyEvents::Key::volumeUp);
        case RemoteButton::volumeDown: return postVolumeKey(SystemAudioKeyEvents::Key::volumeDown);
        case RemoteButton::mute: return postVolumeKey(SystemAudioKeyEvents::Key::mute);
        case RemoteButton::home: return startDesktopTask(std::move(isAuthorized));
        case RemoteButton::power: {
            // A second press before the first is reached toggles what was asked, not what shows;
            // two toggles not yet read cancel out.
            if (desiredDisplay_ && allows(desiredDisplay_->isAuthorized)) {
                if (desiredDisplay_->toggle) return desiredDisplay_.reset();
                return requestDisplay(!desiredDisplay_->asleep, std::move(isAuthorized));
            }
            return requestDisplay(std::nullopt, std::move(isAuthorized));
        }
        case RemoteButton::sleep: return requestDisplay(true, std::move(isAuthorized));
        case RemoteButton::wake: return requestDisplay(false, std::move(isAuthorized));
        default: return;
    }
}

void AppleTVSystemActions::postVolumeKey(SystemAudioKeyEvents::Key key) {
    if (!audioKeys_.post(key)) logFailure("audio", AppleTVSystemActionError::unavailable());
}

void AppleTVSystemActions::startDesktopTask(std::function<bool()> isAuthorized) {
    const auto id = base::Uuid::random();
    auto task = base::spawn(timeSource_.loop(),
                            [weak = Weak(self_), driver = driver_, id,
                             isAuthorized = std::move(isAuthorized)]() -> base::Awaitable<void> {
                                const bool cancelled = co_await base::isCancelled();
                                if (lock(weak) && !cancelled && allows(isAuthorized)) {
                                    const auto shown = co_await driver->showDesktop();
                                    auto* self = lock(weak);
                                    if (self && !shown && !shown.error().isCancellation())
                                        self->logFailure("desktop", shown.error());
                                }
                                if (auto* self = lock(weak)) self->desktopTasks_.erase(id);
                            });
    desktopTasks_.emplace(id, std::move(task));
}

void AppleTVSystemActions::requestDisplay(std::optional<bool> asleep, std::function<bool()> isAuthorized) {
    desiredDisplay_ =
        DisplayRequest{base::Uuid::random(), asleep.value_or(false), !asleep, std::move(isAuthorized)};
    // A running worker picks the new request up once it is done with its current one.
    if (!displayTask_) startDisplayWorker();
}

void AppleTVSystemActions::startDisplayWorker() {
    auto finished = std::make_shared<DisplayWorkerEnd>();
    auto earlier = displayTail_ ? displayTail_->finished : nullptr;
    auto task =
        base::spawn(timeSource_.loop(),
                    [weak = Weak(self_), driver = driver_, clock = &timeSource_, generation = generation_,
                     earlier, release = std::make_shared<EndOnRelease>(finished)]() -> base::Awaitable<void> {
                        // A cancelled worker may still be ending (a tool being stopped): never two at once.
                        if (earlier) co_await DisplayWorkerEnd::waitFor(earlier);
                        if (!lock(weak)) co_return;
                        co_await runDisplayRequests(weak, driver, clock, generation);
                        auto* self = lock(weak);
                        if (self && self->generation_ == generation) self->displayTask_.reset();
                    });
    Worker worker{std::move(task), std::move(finished)};
    displayTask_ = worker;
    displayTail_ = std::move(worker);
}

void AppleTVSystemActions::dropRequest(const base::Uuid& generation, const base::Uuid& requestId) {
    if (generation_ == generation && desiredDisplay_ && desiredDisplay_->id == requestId)
        desiredDisplay_.reset();
}

base::Awaitable<void> AppleTVSystemActions::runDisplayRequests(
    Weak weak, std::shared_ptr<AppleTVSystemActionDriving> driver, base::ControlTimeSource* clock,
    base::Uuid generation) {
    // Set after a failure: the next request is applied even when the display seems to show it.
    bool skipStateCheck = false;
    for (;;) {
        if (co_await base::isCancelled()) co_return;
        auto* self = lock(weak);
        if (!self || !self->desiredDisplay_) co_return;
        if (!allows(self->desiredDisplay_->isAuthorized)) {
            self->desiredDisplay_.reset();
            co_return;
        }
        // Read afresh: nothing keeps the display's state current while no one asks for it.
        const auto current = co_await driver->readDisplayAsleep();
        if (co_await base::isCancelled()) co_return;
        self = lock(weak);
        if (!self || self->generation_ != generation || !self->desiredDisplay_) co_return;
        auto& wanted = *self->desiredDisplay_;
        if (wanted.toggle) {
            if (!current) {
                self->logFailure("display-state", AppleTVSystemActionError::unavailable());
                self->desiredDisplay_.reset();
                co_return;
            }
            // Settled now: a press from here on toggles this wish.
            wanted.asleep = !*current;
            wanted.toggle = false;
        }
        const DisplayRequest request = wanted;
        if (!allows(request.isAuthorized)) {
            self->desiredDisplay_.reset();
            co_return;
        }
        if (!skipStateCheck && current && *current == request.asleep) {
            self->dropRequest(generation, request.id);
            continue;
        }
        AppleTVSystemActionResult outcome;
        if (request.asleep) {
            outcome = co_await driver->sleepDisplay();
        } else {
            outcome = co_await driver->wakeDisplay();
        }
        if (outcome) outcome = co_await confirm(weak, driver, clock, generation, request.asleep);
        self = lock(weak);
        if (!self) co_return;
        if (outcome) {
            self->dropRequest(generation, request.id);
            skipStateCheck = false;
            if (self->generation_ != generation) co_return;
            continue;
        }
        if (outcome.error().isCancellation() || self->generation_ != generation) co_return;
        self->logFailure("display", outcome.error());
        self->dropRequest(generation, request.id);
        skipStateCheck = true;
    }
}

base::Awaitable<AppleTVSystemActionResult> AppleTVSystemActions::confirm(
    Weak weak, std::shared_ptr<AppleTVSystemActionDriving> driver, base::ControlTimeSource* clock,
    base::Uuid generation, bool asleep) {
    auto* self = lock(weak);
    if (!self) co_return std::unexpected(AppleTVSystemActionError::cancelled());
    // The continuous clock: a display that sleeps the whole machine must not stretch the wait.
    const double deadline = clock->monotonicTime() + self->confirmationTimeout_;
    // Read afresh each time, and only until the display shows it or the time is up.
    for (;;) {
        const auto current = co_await driver->readDisplayAsleep();
        if (current && *current == asleep) co_return AppleTVSystemActionResult{};
        if (co_await base::isCancelled()) co_return std::unexpected(AppleTVSystemActionError::cancelled());
        self = lock(weak);
        // Superseded by a cancel of everything: end without a word.
        if (!self || self->generation_ != generation)
            co_return std::unexpected(AppleTVSystemActionError::cancelled());
        if (clock->monotonicTime() >= deadline)
            co_return std::unexpected(AppleTVSystemActionError::timedOut());
        const bool slept = co_await clock->sleep(confirmationPollInterval);
        if (!slept) co_return std::unexpected(AppleTVSystemActionError::cancelled());
    }
}

void AppleTVSystemActions::logFailure(std::string_view action, const AppleTVSystemActionError& error) const {
    logger_.error("Remote system action failed action={} error={}", base::pub(action),
                  base::pub(error.description()));
}

void AppleTVSystemActions::cancelAll() {
    generation_ = base::Uuid::random();
    for (auto& [id, task] : desktopTasks_) task.cancel();
    desktopTasks_.clear();
    desiredDisplay_.reset();
    if (displayTask_) displayTask_->task.cancel();
    displayTask_.reset();
}

}  // namespace orvanta

/*
 * Turns a small JSON payload into one to sixteen volume key presses and confirms each by polling
 * the audio output before making the next. `execute` admits one request, registers a change
 * watcher and runs `pressAll`; `endWatch` then removes the watcher, whatever the outcome. The
 * polls and the watcher share a `HeardChanges` record, which is atomic because notices may arrive
 * on another thread. `guard` is asked again before each press and at each poll, so a request can
 * end part way, and presses already made are not undone.
 */
#include "Orvantis/Commands/NativeVolumeKeyController.hpp"

#include <utility>

#include "Base/Json.hpp"

namespace orvanta {

std::optional<NativeVolumeKeyRequest> NativeVolumeKeyRequest::parse(std::string_view text) {
    // The size is checked before parsing, so an oversized payload costs no parsing work.
    if (text.size() > maximumBytes) return std::nullopt;
    auto json = base::parseJson(text);
    if (!json || !json->is_object()) return std::nullopt;
    const auto version = json->find("version");
    const auto direction = json->find("direction");
    const auto steps = json->find("steps");
    if (version == json->end() || direction == json->end() || steps == json->end()) return std::nullopt;
    // The types are checked before the typed reads below, which rely on them. A step count sent as
    // the string "3" is refused, not converted.
    if (!version->is_number_integer() || !steps->is_number_integer() || !direction->is_string())
        return std::nullopt;
    NativeVolumeKeyRequest request;
    request.version = version->get<std::int64_t>();
    request.steps = steps->get<std::int64_t>();
    const auto& name = direction->get_ref<const std::string&>();
    if (name == "up") {
        request.direction = Direction::up;
    } else if (name == "down") {
        request.direction = Direction::down;
    } else {
        return std::nullopt;
    }
    if (request.version != 1 || request.steps < 1 || request.steps > 16) return std::nullopt;
    return request;
}

bool NativeVolumeKeyDriver::post(NativeVolumeKeyRequest::Direction direction) {
    return keys_.press(direction == NativeVolumeKeyRequest::Direction::up ? platform::NamedKey::volumeUp
                                                                          : platform::NamedKey::volumeDown);
}

// Returns the error text that ends the request, or nothing to go on. Cancellation, `stop` and lost
// authorization all give the cancelled text and take precedence over a missing permission. An
// empty `isAuthorized` counts as a refusal.
base::Awaitable<std::optional<std::string>> NativeVolumeKeyController::guard(
    const std::function<bool()>& isAuthorized) {
    const bool taskCancelled = co_await base::isCancelled();
    if (taskCancelled || stopped_ || !isAuthorized || !isAuthorized()) co_return std::string(cancelled);
    if (!driver_.canPostEvents()) co_return std::string(permissionDenied);
    co_return std::nullopt;
}

base::Awaitable<std::expected<SystemAudioOutput, std::string>> NativeVolumeKeyController::execute(
    NativeVolumeKeyRequest request, std::function<bool()> isAuthorized) {
    using Failure = std::unexpected<std::string>;
    // Checked again because a request can also be built directly, without `parse`.
    if (request.version != 1 || request.steps < 1 || request.steps > 16)
        co_return Failure(std::string(invalidRequest));
    if (executing_) co_return Failure(std::string(busy));
    auto refused = co_await guard(isAuthorized);
    if (refused) co_return Failure(std::move(*refused));
    auto initial = driver_.readOutput();
    if (!initial) co_return Failure(std::string(outputUnavailable));

    // Set only after the refusals above, so none of them has to clear it. From here on, every way
    // out must pass through `endWatch`.
    executing_ = true;
    // Shared with the watcher, so a notice still has somewhere to write even if this coroutine's
    // frame is gone.
    auto heard = std::make_shared<HeardChanges>();
    heard->lastAt = timeSource_.uptime();
    // The notice is taken where it is heard, not queued on this loop behind the polls that would
    // judge the press without it.
    removeWatch_ = driver_.observeOutput(initial->deviceID, [heard, &time = timeSource_] {
        heard->lastAt = time.uptime();
        ++heard->count;
    });
    // `pressAll` takes the request and the authorization by reference; both live in this
    // coroutine's frame, which stays in place while it waits here.
    auto outcome = co_await pressAll(request, isAuthorized, *initial, heard);
    endWatch();
    co_return outcome;
}

void NativeVolumeKeyController::endWatch() {
    // The member is emptied before the call, so a request that resumes after `stop` and comes here
    // again does not remove the watcher twice.
    if (auto remove = std::exchange(removeWatch_, nullptr)) remove();
    executing_ = false;
}

void NativeVolumeKeyController::stop() {
    // Never cleared, so `guard` refuses later requests too, and a suspended one ends as cancelled
    // at its next check.
    stopped_ = true;
    endWatch();
}

base::Awaitable<std::expected<SystemAudioOutput, std::string>> NativeVolumeKeyController::pressAll(
    const NativeVolumeKeyRequest& request, const std::function<bool()>& isAuthorized,
    SystemAudioOutput initial, std::shared_ptr<HeardChanges> heard) {
    using Failure = std::unexpected<std::string>;
    const auto device = initial.deviceID;
    const double start = timeSource_.uptime();
    const std::int64_t rangeEnd = request.direction == NativeVolumeKeyRequest::Direction::up ? 100 : 0;
    SystemAudioOutput current = initial;
    for (std::int64_t press = 0; press < request.steps; ++press) {
        if (auto refused = co_await guard(isAuthorized)) co_return Failure(std::move(*refused));
        // The limit covers all presses together. Going up at volume 100, each press waits out at
        // least 0.04 s, so sixteen take at least 0.64 s of the 0.8 s.
        if (timeSource_.uptime() >= start + requestLimit) co_return Failure(std::string(unconfirmed));
        auto before = driver_.readOutput();
        if (!before) co_return Failure(std::string(outputUnavailable));
        // Volumes of two devices cannot be compared, so a switch of output ends the request.
        if (before->deviceID != device) co_return Failure(std::string(outputChanged));
        const double pressedAt = timeSource_.uptime();
        // The earlier bound wins: with the default time-out, a press 0.7 s into the request gets
        // 0.1 s and not 0.25 s.
        const double deadline = std::min(pressedAt + confirmationTimeout_, start + requestLimit);
        // Counted before the key is posted, so a notice that arrives during the post still belongs
        // to this press.
        const std::uint64_t heardBeforePress = heard->count;
        double lastChange = pressedAt;
        heard->lastAt = pressedAt;
        if (!driver_.post(request.direction)) co_return Failure(std::string(eventFailed));
        SystemAudioOutput observed = *before;
        for (;;) {
            if (auto refused = co_await guard(isAuthorized)) co_return Failure(std::move(*refused));
            auto reading = driver_.readOutput();
            if (!reading) co_return Failure(std::string(outputUnavailable));
            if (reading->deviceID != device) co_return Failure(std::string(outputChanged));
            current = *reading;
            const double now = timeSource_.uptime();
            // Compared with the previous poll to see whether the output is still moving, while
            // `changed` below compares with the reading before the press to see whether it had an
            // effect. Going 40, 41, 42 restarts the quiet period at each step.
            if (current.volume != observed.volume || current.muted != observed.muted) {
                lastChange = now;
                observed = current;
            }
            // Takes the later of the polled and the heard change, so a notice whose values look
            // the same between polls also prolongs the wait.
            lastChange = std::max(lastChange, heard->lastAt.load());
            const bool changed = current.volume != before->volume || current.muted != before->muted;
            const bool atRangeEnd = current.volume == rangeEnd && now - pressedAt >= rangeEndPause;
            // A sink the server lets go above full volume reads as full before and after a step
            // down: the server's own change notice after the press is the confirmation then. A
            // step up at full is the range end and waits out its pause instead.
            const bool pinnedAtFull = request.direction == NativeVolumeKeyRequest::Direction::down &&
                                      current.volume == 100 && before->volume == 100 &&
                                      heard->count > heardBeforePress;
            const bool answered = changed || atRangeEnd || pinnedAtFull;
            // An effect alone is not enough; the output must also be still for 0.016 s. If a
            // change is last seen 0.020 s after the press, the loop leaves at the first poll from
            // 0.036 s on, so the next press starts from a settled volume.
            if (answered && now - lastChange >= quietPeriod) break;
            // Time is up. What this reading shows, or a notice heard by now, is the press's effect
            // as it stands at the bound: a loop that reached this poll late must not turn a change
            // that did happen into a refusal only because it has not been quiet for long yet.
            if (now >= deadline) {
                if (answered) break;
                co_return Failure(std::string(unconfirmed));
            }
            const bool slept = co_await timeSource_.sleep(pollInterval);
            if (!slept) co_return Failure(std::string(cancelled));
        }
    }
    // Authorization may have been lost since the last poll's check, in which case the phone gets
    // the refusal although the keys were pressed.
    if (auto refused = co_await guard(isAuthorized)) co_return Failure(std::move(*refused));
    co_return SystemAudioOutput{device, current.volume, current.muted};
}

}  // namespace orvanta

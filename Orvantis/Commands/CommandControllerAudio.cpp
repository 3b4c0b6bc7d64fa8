// The volume, mute, brightness and volume-key commands: each checks its value, acts through the
// system controller and reads the resulting state back for the phone.
#include <algorithm>

#include "Orvantis/Commands/CommandController.hpp"

namespace orvanta {
namespace {

// Accepts only the integer alternative of the value. A missing value, the text "50" or a boolean
// gives nothing, and the caller refuses the command.
std::optional<std::int64_t> integerValue(const CommandMessage& command) {
    if (!command.value) return std::nullopt;
    if (const auto* number = std::get_if<std::int64_t>(&*command.value)) return *number;
    return std::nullopt;
}

// An unreadable state becomes a result with no volume or mute set, so the phone is not sent
// invented numbers.
ResultData audioData(const std::optional<SystemAudioState>& state) {
    if (!state) return ResultData{};
    return ResultData{.volume = state->volume, .muted = state->muted};
}

}  // namespace

// Sets the volume, reads the state back and answers with what was read, which may differ from what
// was asked.
void CommandController::handleVolume(const CommandMessage& command, Completion completion) {
    const auto requested = integerValue(command);
    if (!requested) {
        completion(failure(command, "Invalid volume value"));
        return;
    }
    // Out-of-range requests are pulled to the nearest end instead of refused: 130 becomes 100 and
    // -5 becomes 0. The clamped number is also the one used in the failure text and in the
    // fallback answer.
    const auto volume = std::clamp<std::int64_t>(*requested, 0, 100);
    systemController_->setVolume(volume, [this, weak = std::weak_ptr(self_), command, volume,
                                          completion = std::move(completion)](bool ok) mutable {
        if (!weak.lock()) return;
        if (!ok) {
            completion(failure(command, "Failed to set volume to " + std::to_string(volume) + "%"));
            return;
        }
        systemController_->audioStateReader().read(
            [this, weak, command, volume,
             completion = std::move(completion)](std::optional<SystemAudioState> state) {
                // Checked again because the read finishes later than the set, and the controller
                // may have gone in between.
                if (!weak.lock()) return;
                // Setting has already succeeded, so a failed read does not turn the answer into a
                // failure. The clamped volume is sent in its place, without a mute state.
                completion(success(command, state ? audioData(state) : ResultData{.volume = volume}));
            });
    });
}

// Works like handleVolume, but the resulting level is known only from the read. If that fails, the
// answer is still a success and simply carries no data.
void CommandController::handleVolumeStep(const CommandMessage& command, std::int64_t step,
                                         Completion completion) {
    // The lambda is mutable because the completion is moved on into the nested read callback;
    // without it the captured completion would be const and would be copied instead.
    systemController_->adjustVolume(step, [this, weak = std::weak_ptr(self_), command, step,
                                           completion = std::move(completion)](bool ok) mutable {
        if (!weak.lock()) return;
        if (!ok) {
            completion(failure(command, "Failed to adjust volume by " + std::to_string(step) + "%"));
            return;
        }
        systemController_->audioStateReader().read(
            [this, weak, command, completion = std::move(completion)](std::optional<SystemAudioState> state) {
                if (!weak.lock()) return;
                completion(success(command, audioData(state)));
            });
    });
}

void CommandController::handleMute(const CommandMessage& command, bool muted, Completion completion) {
    systemController_->setMuted(muted, [this, weak = std::weak_ptr(self_), command, muted,
                                        completion = std::move(completion)](bool ok) mutable {
        if (!weak.lock()) return;
        systemController_->audioStateReader().read([this, weak, command, muted, ok,
                                                    completion = std::move(completion)](
                                                       std::optional<SystemAudioState> state) {
            if (!weak.lock()) return;
            // Mute answers carry the state also when they fail, so the phone shows the truth.
            auto result = ok ? success(command)
                             : failure(command, muted ? "Failed to mute audio" : "Failed to unmute audio");
            // The failure helper takes no data, so the mute state is attached afterwards for both
            // outcomes. The volume is left out.
            result.data = ResultData{.muted = state ? state->muted : muted};
            completion(std::move(result));
        });
    });
}

// Runs three steps in a chain: read the state, set the opposite, read again for the answer. With
// sound muted before, the target is false; it is fixed by the first reading and not worked out
// again later.
void CommandController::handleToggleMute(const CommandMessage& command, Completion completion) {
    systemController_->audioStateReader().read(
        [this, weak = std::weak_ptr(self_), command,
         completion = std::move(completion)](std::optional<SystemAudioState> before) mutable {
            if (!weak.lock()) return;
            // An unreadable state counts as not muted, so the toggle mutes.
            const bool target = !(before && before->muted);
            systemController_->setMuted(
                target, [this, weak, command, target, completion = std::move(completion)](bool ok) mutable {
                    if (!weak.lock()) return;
                    systemController_->audioStateReader().read(
                        [this, weak, command, target, ok,
                         completion = std::move(completion)](std::optional<SystemAudioState> state) {
                            if (!weak.lock()) return;
                            // One failure text serves both directions, unlike handleMute, which
                            // names the one that failed.
                            auto result = ok ? success(command) : failure(command, "Failed to toggle mute");
                            result.data = ResultData{.muted = state ? state->muted : target};
                            completion(std::move(result));
                        });
                });
        });
}

void CommandController::handleBrightness(const CommandMessage& command, Completion completion) {
    const auto requested = integerValue(command);
    if (!requested) {
        completion(failure(command, "Invalid brightness value"));
        return;
    }
    // The number is passed on as received, without the clamp that handleVolume applies, so the
    // failure text shows the phone's own number. Nothing is read back, and success carries no
    // data.
    systemController_->setBrightness(
        *requested, [this, weak = std::weak_ptr(self_), command, value = *requested,
                     completion = std::move(completion)](bool ok) {
            if (!weak.lock()) return;
            completion(ok ? success(command)
                          : failure(command, "Failed to set brightness to " + std::to_string(value) + "%"));
        });
}

void CommandController::handleVolumeKey(const CommandMessage& command, Authorization isAuthorized,
                                        Completion completion) {
    const auto* text = command.textValue();
    auto request = text ? NativeVolumeKeyRequest::parse(*text) : std::nullopt;
    // The request needs a message id that is present and not empty, besides a text that parses.
    // Any of these missing gives the same refusal, and no task is started.
    if (!command.messageId || command.messageId->empty() || !request) {
        completion(failure(command, std::string(NativeVolumeKeyController::invalidRequest)));
        return;
    }
    std::erase_if(tasks_, [](const base::Task& task) { return !task.isRunning(); });
    // Runs as a task because the key request has to be awaited. The task holds its own copies of
    // the command and request, and shares in the key controller and its driver, so these stay
    // valid while it waits even if this object is destroyed.
    tasks_.push_back(base::spawn(
        timeSource_.loop(),
        [this, weak = std::weak_ptr(self_), keys = nativeVolumeKeys_, driver = volumeKeyDriver_, command,
         request = *request, isAuthorized = std::move(isAuthorized),
         completion = std::move(completion)]() -> base::Awaitable<void> {
            auto outcome = co_await keys->execute(request, isAuthorized);
            // After the wait `this` may be gone, so the weak pointer is tested before the outcome
            // is turned into an answer.
            if (!weak.lock()) co_return;
            if (outcome) {
                // The volume and mute state come with the outcome itself, so no separate read
                // follows as it does for the other volume commands.
                completion(success(command, ResultData{.volume = outcome->volume, .muted = outcome->muted}));
            } else {
                completion(failure(command, std::move(outcome.error())));
            }
        }));
}

}  // namespace orvanta

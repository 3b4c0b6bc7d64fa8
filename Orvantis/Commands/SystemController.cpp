/*
 * Carries out system actions by handing blocking work to background queues and posting results
 * back to the main loop. onWorker does this for actions with a true or false outcome, onKeyboard
 * for key posting. readVolume's second try and adjustVolume go through audioStateReader_, whose
 * queue is passed in separately from the workers. Guards are asked on the main loop from inside a
 * background task, so the main loop must not block waiting for that task. Work captures
 * collaborators rather than the controller; callbacks that need the controller go through self_.
 */
#include "Orvantis/Commands/SystemController.hpp"

#include <algorithm>

namespace orvanta {

SystemController::SystemController(Collaborators collaborators)
    : loop_(collaborators.loop),
      runner_(collaborators.runner),
      audio_(collaborators.audio),
      keys_(collaborators.keys),
      session_(collaborators.session),
      workers_(std::move(collaborators.workers)),
      audioQueue_(std::move(collaborators.audioQueue)),
      remoteAudioQueue_(std::move(collaborators.remoteAudioQueue)),
      urlOpener_(collaborators.urlOpener) {
    // Uses the audioQueue_ member because the collaborators' own pointer is empty after the move
    // above. The reader holds that queue by reference and is declared after audioQueue_, so it is
    // destroyed first.
    audioStateReader_ = std::make_unique<SystemAudioStateReader>(
        loop_, *audioQueue_, runner_, [&audio = audio_] { return SystemAudioHardware(audio).readState(); },
        std::move(collaborators.audioFallback));
}

float SystemController::brightnessLevel(std::int64_t percentage) {
    return static_cast<float>(std::clamp<std::int64_t>(percentage, 0, 100)) / 100.0f;
}

// Captures the loop but not the controller, so a finished job can still report its outcome after
// the controller is gone. The work itself must hold what it uses.
void SystemController::onWorker(std::function<bool()> work, Outcome completion) {
    workers_->submit([&loop = loop_, work = std::move(work), completion = std::move(completion)]() mutable {
        const bool outcome = work();
        loop.post([completion = std::move(completion), outcome] { completion(outcome); });
    });
}

// Tries the hardware on a worker, where a volume without a mute state is good enough. Only when
// that gives no output does the main loop ask the state reader, whose answer has both values or
// neither.
void SystemController::readVolume(
    std::function<void(std::optional<std::int64_t>, std::optional<bool>)> completion) {
    workers_->submit([&loop = loop_, hardware = hardware(), weak = std::weak_ptr(self_),
                      completion = std::move(completion)]() mutable {
        auto output = hardware.readOutput();
        loop.post([weak, output, completion = std::move(completion)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            if (output) {
                completion(output->volume, output->muted);
                return;
            }
            (*self)->audioStateReader_->read(
                [completion = std::move(completion)](std::optional<SystemAudioState> state) {
                    if (state) {
                        completion(state->volume, state->muted);
                    } else {
                        completion(std::nullopt, std::nullopt);
                    }
                });
        });
    });
}

void SystemController::setVolume(std::int64_t percentage, Outcome completion) {
    const auto clamped = std::clamp<std::int64_t>(percentage, 0, 100);
    onWorker([hardware = hardware(), clamped] { return hardware.setVolume(clamped); }, std::move(completion));
}

// Reports no outcome: the results of the writes are dropped. With both values given, the volume is
// written before the mute state, after a single guard check.
void SystemController::setOutputVolume(std::optional<std::int64_t> volume, std::optional<bool> muted,
                                       Guard guard) {
    if (!volume && !muted) return;
    remoteAudioQueue_->submit(
        [&loop = loop_, hardware = hardware(), volume, muted, guard = std::move(guard)] {
            if (guard && !base::askOnMainLoop(loop, guard)) return;
            if (volume) hardware.setVolume(std::clamp<std::int64_t>(*volume, 0, 100));
            if (muted) hardware.setMuted(*muted);
        });
}

// Needs the complete state, so an output without a known mute state leads to the helper program.
// The sum is clamped: 95 moved by 10 sets 100, and 5 moved by -10 sets 0.
void SystemController::adjustVolume(std::int64_t step, Outcome completion) {
    audioStateReader_->read([weak = std::weak_ptr(self_), step, completion = std::move(completion)](
                                std::optional<SystemAudioState> state) mutable {
        auto self = weak.lock();
        if (!self) return;
        if (!state) {
            completion(false);
            return;
        }
        (*self)->setVolume(std::clamp<std::int64_t>(state->volume + step, 0, 100), std::move(completion));
    });
}

void SystemController::setMuted(bool muted, Outcome completion) {
    onWorker([hardware = hardware(), muted] { return hardware.setMuted(muted); }, std::move(completion));
}

void SystemController::setBrightness(std::int64_t percentage, Outcome completion) {
    const float level = brightnessLevel(percentage);
    onWorker([&session = session_, level] { return session.setBrightness(level); }, std::move(completion));
}

void SystemController::lockScreen(Outcome completion) {
    onWorker([&session = session_] { return session.lockScreen(); }, std::move(completion));
}

void SystemController::suspend(Guard guard, Outcome completion) {
    onWorker(
        [&loop = loop_, &session = session_, guard = std::move(guard)] {
            // A refusal gives the same false as a failed suspend, so the completion cannot tell
            // them apart.
            if (guard && !base::askOnMainLoop(loop, guard)) return false;
            return session.suspend();
        },
        std::move(completion));
}

// Without permission, post is not run at all; otherwise its true or false becomes posted or
// failed.
void SystemController::onKeyboard(std::function<bool(platform::KeyEventPosting&)> post,
                                  KeyCompletion completion) {
    workers_->submit(
        [&loop = loop_, &keys = keys_, post = std::move(post), completion = std::move(completion)]() mutable {
            // Asking may wait for the desktop's first answer (a Wayland desktop's consent), so it runs
            // here rather than on the main loop.
            const auto outcome = !keys.canPostEvents() ? KeyOutcome::notPermitted
                                 : post(keys)          ? KeyOutcome::posted
                                                       : KeyOutcome::failed;
            loop.post([completion = std::move(completion), outcome] { completion(outcome); });
        });
}

void SystemController::pressKey(platform::NamedKey key, KeyCompletion completion) {
    onKeyboard([key](platform::KeyEventPosting& keys) { return keys.press(key); }, std::move(completion));
}

void SystemController::typeCharacter(std::string character, KeyCompletion completion) {
    onKeyboard(
        [character = std::move(character)](platform::KeyEventPosting& keys) { return keys.type(character); },
        std::move(completion));
}

void SystemController::openURL(std::string url, Outcome completion) {
    // Without an opener the outcome is false. The raw pointer is copied into the job, so the
    // opener must stay alive until the job has run.
    onWorker([opener = urlOpener_, url = std::move(url)] { return opener && opener->openUrl(url); },
             std::move(completion));
}

void SystemController::runSystemCommand(platform::BoundedProcessRequest request, Guard guard,
                                        Outcome completion) {
    onWorker(
        [&loop = loop_, &runner = runner_, request = std::move(request), guard = std::move(guard)] {
            std::function<bool()> mayLaunch;
            // Stays empty without a guard. It refers to the guard held by the enclosing job, so it
            // must not be kept after run returns.
            if (guard) mayLaunch = [&loop, &guard] { return base::askOnMainLoop(loop, guard); };
            return platform::succeeded(runner.run(request, mayLaunch));
        },
        std::move(completion));
}

}  // namespace orvanta

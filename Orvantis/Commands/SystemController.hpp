#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Base/BackgroundQueue.hpp"
#include "Base/MainLoop.hpp"
#include "Orvantis/Commands/SystemAudioHardware.hpp"
#include "Orvantis/Commands/SystemAudioStateReader.hpp"
#include "Platform/AudioProperties.hpp"
#include "Platform/BoundedProcess.hpp"
#include "Platform/KeyEvents.hpp"
#include "Platform/SessionControl.hpp"
#include "Platform/UrlOpener.hpp"

namespace orvanta {

// The computer-side system actions the commands and the TV remote ask for: volume, mute,
// brightness, screen lock, suspend, keys, web pages and bounded tool runs. Each blocking call runs
// on a background queue; every completion is called exactly once, on the main loop, and reports a
// plain outcome. Confined to the main loop.
class SystemController {
public:
    using Outcome = std::function<void(bool)>;
    using Guard = std::function<bool()>;
    // A key's outcome: a keyboard that cannot post at all (no X server, no consent of a Wayland
    // desktop yet, or consent taken back) is a missing permission, not a key that failed.
    enum class KeyOutcome { posted, failed, notPermitted };
    using KeyCompletion = std::function<void(KeyOutcome)>;

    struct Collaborators {
        base::MainLoop& loop;
        platform::BoundedProcessExecuting& runner;
        platform::AudioPropertyAccess& audio;
        platform::KeyEventPosting& keys;
        platform::SessionControl& session;
        // Tool runs, audio writes, keys and the session run here, not ordered among themselves.
        std::shared_ptr<base::BackgroundQueue> workers;
        // The audio state reader's serial queue.
        std::shared_ptr<base::BackgroundQueue> audioQueue;
        // The TV remote's volume changes, one after another in call order.
        std::shared_ptr<base::BackgroundQueue> remoteAudioQueue;
        // The helper program the audio state reader falls back to; no executable, no fallback.
        platform::BoundedProcessRequest audioFallback{};
        // Hands web pages to the desktop's default browser; none opens nothing.
        platform::UrlOpener* urlOpener = nullptr;
    };

    // Every tool run of the system actions is bounded like this.
    static constexpr double toolTimeout = 3.0;
    static constexpr std::int64_t toolStdoutLimit = 4096;
    static constexpr std::int64_t toolStderrLimit = 65536;
    // The audio helper's bound.
    static constexpr double audioFallbackTimeout = 2.0;

    explicit SystemController(Collaborators collaborators);

    SystemAudioStateReader& audioStateReader() { return *audioStateReader_; }
    SystemAudioHardware hardware() const { return SystemAudioHardware(audio_); }

    // The native reading first, then the audio state reader; both absent when nothing could be read.
    void readVolume(std::function<void(std::optional<std::int64_t>, std::optional<bool>)> completion);
    void setVolume(std::int64_t percentage, Outcome completion);
    // For the TV remote: nothing runs without a value, nor when `guard` answers false once the
    // change's turn comes.
    void setOutputVolume(std::optional<std::int64_t> volume, std::optional<bool> muted, Guard guard);
    // Reads the volume, then sets it moved by `step`; false when it could not be read.
    void adjustVolume(std::int64_t step, Outcome completion);
    void setMuted(bool muted, Outcome completion);
    // Any integer percentage, clamped.
    void setBrightness(std::int64_t percentage, Outcome completion);
    // True only when the session reports itself locked.
    void lockScreen(Outcome completion);
    // `guard` is asked on the main loop right before the request goes out.
    void suspend(Guard guard, Outcome completion);
    void pressKey(platform::NamedKey key, KeyCompletion completion);
    void typeCharacter(std::string character, KeyCompletion completion);
    // True once the desktop accepted the page; the browser it starts is not waited for.
    void openURL(std::string url, Outcome completion);
    // Runs the request with an optional launch guard (asked on the main loop right before the
    // start); true exactly when the run gave an output with status 0.
    void runSystemCommand(platform::BoundedProcessRequest request, Guard guard, Outcome completion);

    // The brightness level written for a requested percentage: clamp(requested, 0, 100) / 100.
    static float brightnessLevel(std::int64_t percentage);

private:
    // Runs `work` on the workers and hands its outcome to `completion` on the main loop.
    void onWorker(std::function<bool()> work, Outcome completion);
    // Asks the keyboard whether it can post at all, then runs `post`, on the workers.
    void onKeyboard(std::function<bool(platform::KeyEventPosting&)> post, KeyCompletion completion);

    base::MainLoop& loop_;
    platform::BoundedProcessExecuting& runner_;
    platform::AudioPropertyAccess& audio_;
    platform::KeyEventPosting& keys_;
    platform::SessionControl& session_;
    std::shared_ptr<base::BackgroundQueue> workers_;
    std::shared_ptr<base::BackgroundQueue> audioQueue_;
    std::shared_ptr<base::BackgroundQueue> remoteAudioQueue_;
    platform::UrlOpener* urlOpener_;
    std::unique_ptr<SystemAudioStateReader> audioStateReader_;
    // Late answers of background work find the controller gone through this.
    std::shared_ptr<SystemController*> self_ = std::make_shared<SystemController*>(this);
};

}  // namespace orvanta

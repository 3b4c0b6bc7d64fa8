#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Base/ControlTimeSource.hpp"
#include "Base/Task.hpp"
#include "Orvantis/Commands/SystemAudioHardware.hpp"
#include "Platform/KeyEvents.hpp"

namespace orvanta {

// The volume-key action's payload.
struct NativeVolumeKeyRequest {
    enum class Direction { up, down };

    std::int64_t version = 1;
    Direction direction = Direction::up;
    std::int64_t steps = 1;

    static constexpr std::size_t maximumBytes = 1024;
    // Version 1, "up" or "down", 1 to 16 steps; other keys are ignored.
    static std::optional<NativeVolumeKeyRequest> parse(std::string_view text);
};

// What the native volume keys need of the system: posting, reading and watching the output.
class NativeVolumeKeyDriving {
public:
    virtual ~NativeVolumeKeyDriving() = default;
    virtual bool canPostEvents() = 0;
    virtual std::optional<SystemAudioOutput> readOutput() = 0;
    // One press of the volume key; false when no event could be posted.
    virtual bool post(NativeVolumeKeyRequest::Direction direction) = 0;
    // `onChange` runs after every change of the output, as soon as the server's notice is heard,
    // on whichever thread was talking to the server then (also inside a `readOutput` of the main
    // loop); the result removes it.
    virtual std::function<void()> observeOutput(platform::AudioObjectID device,
                                                std::function<void()> onChange) = 0;
};

// The desktop's own volume keys posted through the key poster, confirmed on the audio server.
class NativeVolumeKeyDriver final : public NativeVolumeKeyDriving {
public:
    NativeVolumeKeyDriver(platform::KeyEventPosting& keys, platform::AudioPropertyAccess& audio)
        : keys_(keys), audio_(audio) {}

    bool canPostEvents() override { return keys_.canPostEvents(); }
    std::optional<SystemAudioOutput> readOutput() override {
        return SystemAudioHardware(audio_).readOutput();
    }
    bool post(NativeVolumeKeyRequest::Direction direction) override;
    std::function<void()> observeOutput(platform::AudioObjectID device,
                                        std::function<void()> onChange) override {
        return audio_.observe(device, std::move(onChange));
    }

private:
    platform::KeyEventPosting& keys_;
    platform::AudioPropertyAccess& audio_;
};

// Presses the volume keys one to sixteen times as the user would, each press confirmed by the
// output changing and settling (or by the volume already sitting at the end of its range).
// Bounded: each press within its confirmation time-out, all presses within 0.8 s; at that bound
// a press counts when the reading taken then, or a notice heard by then, shows its effect, even
// when the output has not yet been quiet for long (a busy loop may reach its poll late). One
// request at a time. Confined to the main loop, but for the change notices it hears.
class NativeVolumeKeyController {
public:
    static constexpr std::string_view invalidRequest = "INVALID_VOLUME_KEY";
    static constexpr std::string_view permissionDenied =
        "PERMISSION_DENIED: Event-posting permission required for volume keys";
    static constexpr std::string_view busy = "VOLUME_KEY_BUSY";
    static constexpr std::string_view outputUnavailable = "VOLUME_OUTPUT_UNAVAILABLE";
    static constexpr std::string_view outputChanged = "VOLUME_OUTPUT_CHANGED";
    static constexpr std::string_view unconfirmed = "VOLUME_KEY_UNCONFIRMED";
    static constexpr std::string_view cancelled = "VOLUME_KEY_CANCELLED";
    static constexpr std::string_view eventFailed = "VOLUME_KEY_EVENT_FAILED";

    static constexpr double requestLimit = 0.8;
    static constexpr double quietPeriod = 0.016;
    static constexpr double rangeEndPause = 0.04;
    static constexpr double pollInterval = 0.004;

    NativeVolumeKeyController(NativeVolumeKeyDriving& driver, base::ControlTimeSource& timeSource,
                              double confirmationTimeout = 0.25)
        : driver_(driver), timeSource_(timeSource), confirmationTimeout_(confirmationTimeout) {}

    bool isExecuting() const { return executing_; }

    // Ends a running request where it stands, as the program's end needs: its change watcher goes
    // now, not when the suspended request next runs, which after shutdown may be never or only
    // once the audio access it watches through is gone. The request, if it runs again, ends as
    // cancelled.
    void stop();

    // The last output read, or the error text the phone receives.
    base::Awaitable<std::expected<SystemAudioOutput, std::string>> execute(
        NativeVolumeKeyRequest request, std::function<bool()> isAuthorized);

private:
    // What the server's change notices told, written on whichever thread heard them.
    struct HeardChanges {
        std::atomic<double> lastAt;
        std::atomic<std::uint64_t> count = 0;
    };

    base::Awaitable<std::expected<SystemAudioOutput, std::string>> pressAll(
        const NativeVolumeKeyRequest& request, const std::function<bool()>& isAuthorized,
        SystemAudioOutput initial, std::shared_ptr<HeardChanges> heard);
    base::Awaitable<std::optional<std::string>> guard(const std::function<bool()>& isAuthorized);
    void endWatch();

    NativeVolumeKeyDriving& driver_;
    base::ControlTimeSource& timeSource_;
    double confirmationTimeout_;
    bool executing_ = false;
    bool stopped_ = false;
    // Removes the running request's change watcher; empty while none is registered.
    std::function<void()> removeWatch_;
};

}  // namespace orvanta

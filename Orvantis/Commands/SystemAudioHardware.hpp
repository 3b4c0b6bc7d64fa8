#pragma once

#include <cstdint>
#include <optional>

#include "Platform/AudioProperties.hpp"

namespace orvanta {

// The default output's volume in percent and its mute state, both known.
struct SystemAudioState {
    std::int64_t volume = 0;
    bool muted = false;
    bool operator==(const SystemAudioState&) const = default;
};

// One native reading of the default output device.
struct SystemAudioOutput {
    platform::AudioObjectID deviceID = 0;
    std::int64_t volume = 0;
    std::optional<bool> muted{};  // absent when the device has no readable mute state
    bool operator==(const SystemAudioOutput&) const = default;
};

// Reads and sets the default output through the audio server's properties. Keeps no state
// between calls; safe from any thread. Every read checks that the default output did not change
// while it was being read.
class SystemAudioHardware {
public:
    explicit SystemAudioHardware(platform::AudioPropertyAccess& properties) : properties_(properties) {}

    std::optional<SystemAudioOutput> readOutput() const;
    // Present only when the output was read with a known mute state.
    std::optional<SystemAudioState> readState() const;
    // Clamps to 0...100; true when the new volume was written.
    bool setVolume(std::int64_t percentage) const;
    bool setMuted(bool muted) const;
    std::optional<std::uint32_t> readUInt32(platform::AudioObjectID object,
                                            platform::AudioPropertyAddress address) const;

private:
    std::optional<platform::AudioObjectID> defaultDevice() const;
    std::optional<float> readScalar(platform::AudioObjectID device,
                                    platform::AudioPropertyAddress address) const;

    platform::AudioPropertyAccess& properties_;
};

}  // namespace orvanta

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace platform {

// The audio server seen as objects with properties: the system object names the default output
// device; a device has its volume (a 32-bit float from 0 to 1, under one or both of two volume
// properties) and its mute state (an unsigned 32-bit 0 or 1). Calls are synchronous and safe
// from any thread.
using AudioObjectID = std::uint32_t;
inline constexpr AudioObjectID audioSystemObject = 1;

enum class AudioPropertySelector { defaultOutputDevice, virtualMainVolume, volumeScalar, mute };
enum class AudioPropertyScope { global, output };

struct AudioPropertyAddress {
    AudioPropertySelector selector;
    AudioPropertyScope scope;
    bool operator==(const AudioPropertyAddress&) const = default;
};

// 0 is success; any other value is the failure the server reported.
using AudioStatus = std::int32_t;
inline constexpr AudioStatus audioNoError = 0;
inline constexpr AudioStatus audioUnavailable = -1;

struct AudioPropertyRead {
    AudioStatus status = audioUnavailable;
    std::size_t bytes = 0;
};

struct AudioSettableQuery {
    AudioStatus status = audioUnavailable;
    bool settable = false;
};

class AudioPropertyAccess {
public:
    virtual ~AudioPropertyAccess() = default;

    virtual bool hasProperty(AudioObjectID object, AudioPropertyAddress address) = 0;
    virtual AudioPropertyRead getPropertyData(AudioObjectID object, AudioPropertyAddress address,
                                              std::span<std::byte> buffer) = 0;
    virtual AudioSettableQuery isPropertySettable(AudioObjectID object, AudioPropertyAddress address) = 0;
    virtual AudioStatus setPropertyData(AudioObjectID object, AudioPropertyAddress address,
                                        std::span<const std::byte> data) = 0;

    // Calls `onChange` whenever the device's volume or mute state or the default output changes,
    // until the returned remover is called. It may run on any thread, also from inside a later
    // call of this interface, but never while the implementation holds a lock.
    virtual std::function<void()> observe(AudioObjectID device, std::function<void()> onChange) = 0;
};

}  // namespace platform

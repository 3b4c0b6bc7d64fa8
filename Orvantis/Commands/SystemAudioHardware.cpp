/*
 * Reads and changes the default output's volume and mute through four-byte audio properties. A
 * call looks the default device up afresh and then works on that one ID. Reads go through
 * readUInt32, whose word readScalar reinterprets as a float, and readOutput joins volume and mute
 * into one reading. setVolume searches the same two volume properties as readOutput and needs a
 * readable one before it writes. Failures come back as an absent value or false.
 */
#include "Orvantis/Commands/SystemAudioHardware.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace orvanta {
namespace {

using platform::AudioPropertyAddress;
using platform::AudioPropertyScope;
using platform::AudioPropertySelector;

constexpr AudioPropertyAddress defaultOutputAddress{AudioPropertySelector::defaultOutputDevice,
                                                    AudioPropertyScope::global};
constexpr AudioPropertyAddress muteAddress{AudioPropertySelector::mute, AudioPropertyScope::output};
// Tried in this order by both the read and the write.
constexpr std::array<AudioPropertyAddress, 2> volumeCandidates{
    AudioPropertyAddress{AudioPropertySelector::virtualMainVolume, AudioPropertyScope::output},
    AudioPropertyAddress{AudioPropertySelector::volumeScalar, AudioPropertyScope::output}};

// A volume scalar must be a finite number from 0 to 1 (either zero, subnormals included).
bool isUsableScalar(float value) {
    return std::isfinite(value) && value >= 0.0f && value <= 1.0f;
}

}  // namespace

std::optional<std::uint32_t> SystemAudioHardware::readUInt32(platform::AudioObjectID object,
                                                             AudioPropertyAddress address) const {
    if (!properties_.hasProperty(object, address)) return std::nullopt;
    std::array<std::byte, 4> buffer{};
    const auto read = properties_.getPropertyData(object, address, buffer);
    // Demands exactly four bytes: after a shorter read the rest of the buffer would still be zero
    // and could pass for a real value.
    if (read.status != platform::audioNoError || read.bytes != buffer.size()) return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, buffer.data(), sizeof value);
    return value;
}

std::optional<platform::AudioObjectID> SystemAudioHardware::defaultDevice() const {
    auto device = readUInt32(platform::audioSystemObject, defaultOutputAddress);
    // ID 0 counts as no device, so callers get either a nonzero ID or nothing.
    if (!device || *device == 0) return std::nullopt;
    return *device;
}

std::optional<float> SystemAudioHardware::readScalar(platform::AudioObjectID device,
                                                     AudioPropertyAddress address) const {
    auto word = readUInt32(device, address);
    if (!word) return std::nullopt;
    float value = 0;
    // The property's four bytes are already a float's bits, so they are copied, not converted: the
    // word 0x3F000000 gives 0.5.
    std::memcpy(&value, &*word, sizeof value);
    if (!isUsableScalar(value)) return std::nullopt;
    return value;
}

std::optional<SystemAudioOutput> SystemAudioHardware::readOutput() const {
    const auto device = defaultDevice();
    if (!device) return std::nullopt;
    std::optional<float> scalar;
    for (const auto& candidate : volumeCandidates) {
        scalar = readScalar(*device, candidate);
        if (scalar) break;
    }
    if (!scalar) return std::nullopt;
    std::optional<bool> muted;
    // A word other than 0 or 1, such as 2, leaves the mute state absent but keeps the volume.
    if (auto mute = readUInt32(*device, muteAddress); mute && *mute <= 1) muted = *mute == 1;
    // The default output changed while it was being read: the values may mix two devices.
    if (defaultDevice() != device) return std::nullopt;
    // Scaled in single precision, as the scalar is held: 0.505 gives 51.
    const auto volume = static_cast<std::int64_t>(std::round(*scalar * 100.0f));
    return SystemAudioOutput{*device, volume, muted};
}

std::optional<SystemAudioState> SystemAudioHardware::readState() const {
    auto output = readOutput();
    if (!output || !output->muted) return std::nullopt;
    return SystemAudioState{output->volume, *output->muted};
}

bool SystemAudioHardware::setVolume(std::int64_t percentage) const {
    const auto device = defaultDevice();
    if (!device) return false;
    std::optional<AudioPropertyAddress> chosen;
    for (const auto& candidate : volumeCandidates) {
        // A property that cannot be read as a 0 to 1 scalar is passed over, and so is a readable
        // one that is not settable: if virtualMainVolume is read-only, the loop goes on to
        // volumeScalar.
        if (!readScalar(*device, candidate)) continue;
        const auto settable = properties_.isPropertySettable(*device, candidate);
        if (settable.status == platform::audioNoError && settable.settable) {
            chosen = candidate;
            break;
        }
    }
    // Looks the device up again before writing, so a change of default output during the search
    // ends in false rather than a write to the old device.
    if (!chosen || defaultDevice() != device) return false;
    // Clamped as an integer first, so 150 writes 1.0, -5 writes 0.0 and 37 writes about 0.37.
    const float value = static_cast<float>(std::clamp<std::int64_t>(percentage, 0, 100)) / 100.0f;
    std::array<std::byte, 4> data{};
    std::memcpy(data.data(), &value, sizeof value);
    return properties_.setPropertyData(*device, *chosen, data) == platform::audioNoError;
}

bool SystemAudioHardware::setMuted(bool muted) const {
    const auto device = defaultDevice();
    // Does not ask whether mute is settable; a refused write shows in the status returned below.
    if (!device || !properties_.hasProperty(*device, muteAddress)) return false;
    const std::uint32_t value = muted ? 1 : 0;
    std::array<std::byte, 4> data{};
    std::memcpy(data.data(), &value, sizeof value);
    return properties_.setPropertyData(*device, muteAddress, data) == platform::audioNoError;
}

}  // namespace orvanta

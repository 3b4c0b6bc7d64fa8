#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/AudioProperties.hpp"

namespace platform {

// An audio server as a table of property values that a test fills in. Values are raw 32-bit
// words (floats by their bits), so a test can plant NaN or out-of-range values; a property may
// be present but unreadable or not settable. Writes land in the table and are recorded.
class ScriptedAudioProperties final : public AudioPropertyAccess {
public:
    struct Property {
        std::optional<std::uint32_t> word{};  // none: present but every read fails
        bool settable = true;
        std::size_t bytes = 4;  // how many bytes a read yields
    };
    struct Write {
        AudioObjectID object;
        AudioPropertySelector selector;
        float value;
    };

    static constexpr AudioPropertyAddress defaultOutput{AudioPropertySelector::defaultOutputDevice,
                                                        AudioPropertyScope::global};
    static constexpr AudioPropertyAddress address(AudioPropertySelector selector) {
        return {selector, selector == AudioPropertySelector::defaultOutputDevice
                              ? AudioPropertyScope::global
                              : AudioPropertyScope::output};
    }
    static std::uint32_t bitsOf(float value) {
        std::uint32_t word = 0;
        std::memcpy(&word, &value, sizeof word);
        return word;
    }

    // A default output device with a volume under the given selector and a mute state.
    void setDevice(AudioObjectID device, float volume, std::optional<std::uint32_t> mute,
                   AudioPropertySelector volumeSelector = AudioPropertySelector::virtualMainVolume) {
        std::lock_guard guard(lock_);
        properties_[{audioSystemObject, AudioPropertySelector::defaultOutputDevice}] = Property{device};
        properties_[{device, volumeSelector}] = Property{bitsOf(volume)};
        if (mute) properties_[{device, AudioPropertySelector::mute}] = Property{*mute};
    }
    void set(AudioObjectID object, AudioPropertySelector selector, std::optional<Property> property) {
        std::lock_guard guard(lock_);
        if (property) {
            properties_[{object, selector}] = *property;
        } else {
            properties_.erase({object, selector});
        }
    }
    std::optional<std::uint32_t> word(AudioObjectID object, AudioPropertySelector selector) const {
        std::lock_guard guard(lock_);
        auto found = properties_.find({object, selector});
        return found == properties_.end() ? std::nullopt : found->second.word;
    }
    // Runs before the read with the given ordinal (1 is the first read of the default output):
    // lets a test switch the default output between two reads.
    void beforeDefaultOutputRead(int ordinal, std::function<void()> change) {
        std::lock_guard guard(lock_);
        hooks_[ordinal] = std::move(change);
    }
    std::vector<Write> writes() const {
        std::lock_guard guard(lock_);
        return writes_;
    }
    std::size_t observers() const {
        std::lock_guard guard(lock_);
        return observers_.size();
    }
    // Tells the observers that something changed, as the server would.
    void notifyChange() {
        std::vector<std::function<void()>> targets;
        {
            std::lock_guard guard(lock_);
            for (auto& [id, observer] : observers_) targets.push_back(observer);
        }
        for (auto& target : targets) target();
    }

    bool hasProperty(AudioObjectID object, AudioPropertyAddress address) override {
        std::lock_guard guard(lock_);
        return properties_.contains({object, address.selector});
    }
    AudioPropertyRead getPropertyData(AudioObjectID object, AudioPropertyAddress address,
                                      std::span<std::byte> buffer) override {
        std::function<void()> hook;
        if (address.selector == AudioPropertySelector::defaultOutputDevice) {
            std::lock_guard guard(lock_);
            auto found = hooks_.find(++defaultOutputReads_);
            if (found != hooks_.end()) hook = std::move(found->second);
        }
        if (hook) hook();
        std::lock_guard guard(lock_);
        auto found = properties_.find({object, address.selector});
        if (found == properties_.end() || !found->second.word) return {};
        const std::size_t bytes = std::min({buffer.size(), found->second.bytes, sizeof(std::uint32_t)});
        std::memcpy(buffer.data(), &*found->second.word, bytes);
        return {audioNoError, found->second.bytes};
    }
    AudioSettableQuery isPropertySettable(AudioObjectID object, AudioPropertyAddress address) override {
        std::lock_guard guard(lock_);
        auto found = properties_.find({object, address.selector});
        if (found == properties_.end()) return {};
        return {audioNoError, found->second.settable};
    }
    AudioStatus setPropertyData(AudioObjectID object, AudioPropertyAddress address,
                                std::span<const std::byte> data) override {
        std::lock_guard guard(lock_);
        auto found = properties_.find({object, address.selector});
        if (found == properties_.end() || !found->second.settable || data.size() != 4)
            return audioUnavailable;
        std::uint32_t word = 0;
        std::memcpy(&word, data.data(), 4);
        found->second.word = word;
        float value = 0;
        std::memcpy(&value, &word, 4);
        writes_.push_back(Write{object, address.selector, value});
        return audioNoError;
    }
    std::function<void()> observe(AudioObjectID, std::function<void()> onChange) override {
        std::lock_guard guard(lock_);
        const int id = nextObserver_++;
        observers_[id] = std::move(onChange);
        return [this, id] {
            std::lock_guard inner(lock_);
            observers_.erase(id);
        };
    }

private:
    mutable std::mutex lock_;
    std::map<std::pair<AudioObjectID, AudioPropertySelector>, Property> properties_;
    std::map<int, std::function<void()>> hooks_;
    int defaultOutputReads_ = 0;
    std::vector<Write> writes_;
    std::map<int, std::function<void()>> observers_;
    int nextObserver_ = 0;
};

}  // namespace platform

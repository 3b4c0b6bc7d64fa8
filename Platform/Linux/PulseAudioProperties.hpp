#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/AudioProperties.hpp"

struct pa_mainloop;
struct pa_context;
struct pa_operation;

namespace platform {

// The audio properties over PulseAudio (or pipewire-pulse): the system object's default output
// is the server's default sink, a device is a sink (its object identifier is the sink index plus
// 2, so that it is never 0 or the system object), its volume the loudest channel as a fraction of
// the normal volume under the first volume property (the second does not exist here), and its
// mute the sink's mute. One connection, made on first use and again after it broke; every call is
// one or two round trips bounded by a time-out. Change events arrive while calls are made.
class PulseAudioProperties final : public AudioPropertyAccess {
public:
    // Empty: the server libpulse finds on its own ($PULSE_SERVER, the user's session server).
    explicit PulseAudioProperties(std::string server = {}, double callTimeout = 1.0)
        : server_(std::move(server)), callTimeout_(callTimeout) {}
    ~PulseAudioProperties() override;
    PulseAudioProperties(const PulseAudioProperties&) = delete;
    PulseAudioProperties& operator=(const PulseAudioProperties&) = delete;

    bool hasProperty(AudioObjectID object, AudioPropertyAddress address) override;
    AudioPropertyRead getPropertyData(AudioObjectID object, AudioPropertyAddress address,
                                      std::span<std::byte> buffer) override;
    AudioSettableQuery isPropertySettable(AudioObjectID object, AudioPropertyAddress address) override;
    AudioStatus setPropertyData(AudioObjectID object, AudioPropertyAddress address,
                                std::span<const std::byte> data) override;
    std::function<void()> observe(AudioObjectID device, std::function<void()> onChange) override;

    struct Sink;

private:
    bool connect();
    void disconnect();
    // Asks for change events of the sinks and the server. Lock held, connected.
    void subscribe();
    bool wait(pa_operation* operation);
    std::optional<std::uint32_t> defaultDevice();
    std::optional<Sink> sink(AudioObjectID device);
    // Calls the observers when the server reported a change, outside the lock.
    void notifyObservers(std::unique_lock<std::mutex>& lock);

    std::mutex lock_;
    std::string server_;
    double callTimeout_;
    pa_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    bool changed_ = false;
    bool subscribed_ = false;
    std::map<int, std::function<void()>> observers_;
    int nextObserver_ = 0;
};

}  // namespace platform

/*
 * Answers audio property calls by turning libpulse's asynchronous requests into blocking ones. A
 * call takes lock_, connects if needed, sends a request and runs the main loop in wait() until the
 * reply or the time-out. Callbacks run on the calling thread while that loop dispatches, with the
 * lock held. A change event seen there only sets changed_, which notifyObservers() acts on once
 * the requests are done. The private helpers expect the lock to be held, and wait() may drop the
 * connection, so context_ can be null afterwards.
 */
#include "Platform/Linux/PulseAudioProperties.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace platform {

// A copy of the sink fields used here, because libpulse's own pa_sink_info is valid only while its
// callback runs.
struct PulseAudioProperties::Sink {
    std::uint32_t index = 0;
    pa_cvolume volume{};
    bool muted = false;
};

namespace {

constexpr AudioObjectID deviceOffset = 2;

// Sink 0 becomes device 2 and sink 5 device 7; sink() subtracts the same offset.
std::uint32_t deviceOf(std::uint32_t sinkIndex) {
    return sinkIndex + deviceOffset;
}

// A steady clock, so that setting the system time neither shortens nor stretches a deadline.
double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs the loop for at most until `deadline`, until `done` answers true.
template <typename Done>
bool iterateUntil(pa_mainloop* loop, double deadline, Done done) {
    // Asked before the deadline is checked, so work that is already complete counts even when no
    // time is left.
    while (!done()) {
        const double left = deadline - monotonicSeconds();
        if (left <= 0) return false;
        // The time-out is in microseconds. The added 1 keeps a remainder below one microsecond
        // from being cut to 0, which would poll without waiting; 0.25 s left gives 250001.
        if (pa_mainloop_prepare(loop, static_cast<int>(left * 1e6) + 1) < 0) return false;
        if (pa_mainloop_poll(loop) < 0) return false;
        if (pa_mainloop_dispatch(loop) < 0) return false;
    }
    return true;
}

bool isVolume(AudioPropertyAddress address) {
    return address.selector == AudioPropertySelector::virtualMainVolume;
}

}  // namespace

PulseAudioProperties::~PulseAudioProperties() {
    std::lock_guard guard(lock_);
    disconnect();
}

// Copes with a half-built connection, so connect() can use it on each failure path. The context
// goes first because it works through the main loop's API, and the subscription ends with its
// connection.
void PulseAudioProperties::disconnect() {
    if (context_) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    if (mainloop_) {
        pa_mainloop_free(mainloop_);
        mainloop_ = nullptr;
    }
    subscribed_ = false;
}

bool PulseAudioProperties::connect() {
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
    disconnect();
    mainloop_ = pa_mainloop_new();
    if (!mainloop_) return false;
    context_ = pa_context_new(pa_mainloop_get_api(mainloop_), "Orvanta");
    // With NOAUTOSPAWN libpulse starts no server of its own when none is running.
    if (!context_ || pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(),
                                        PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        disconnect();
        return false;
    }
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
            static_cast<PulseAudioProperties*>(self)->changed_ = true;
        },
        this);
    const bool ready = iterateUntil(mainloop_, monotonicSeconds() + callTimeout_, [this] {
        const auto state = pa_context_get_state(context_);
        // A failed or terminated context also ends the wait, so a refused connection need not use
        // up the time-out. That is why the state is checked again below.
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!ready || pa_context_get_state(context_) != PA_CONTEXT_READY) {
        disconnect();
        return false;
    }
    // A subscription does not survive its connection, so observers registered earlier need a new
    // one here. Its wait() may disconnect again, hence the null check in the return.
    if (!observers_.empty()) subscribe();
    return context_ != nullptr;
}

void PulseAudioProperties::subscribe() {
    subscribed_ = wait(pa_context_subscribe(
        context_,
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER), nullptr,
        nullptr));
}

// Takes over the caller's reference to the operation and releases it. True means that the server's
// reply was handled, not that the request succeeded; callers check what their callback stored.
bool PulseAudioProperties::wait(pa_operation* operation) {
    if (!operation) return false;
    const bool finished = iterateUntil(mainloop_, monotonicSeconds() + callTimeout_, [operation] {
        return pa_operation_get_state(operation) != PA_OPERATION_RUNNING;
    });
    // The callbacks write to local variables of the caller. Cancelling makes sure that none is
    // called after those are gone.
    if (!finished) pa_operation_cancel(operation);
    const bool done = finished && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    // A connection that broke or timed out is made afresh on the next call.
    if (!finished || pa_context_get_state(context_) != PA_CONTEXT_READY) disconnect();
    return done;
}

// Takes two round trips: the server info gives only the default sink's name, and a lookup by that
// name gives the index.
std::optional<std::uint32_t> PulseAudioProperties::defaultDevice() {
    if (!connect()) return std::nullopt;
    struct Answer {
        std::string name;
    } answer;
    if (!wait(pa_context_get_server_info(
            context_,
            [](pa_context*, const pa_server_info* info, void* data) {
                if (info && info->default_sink_name)
                    static_cast<Answer*>(data)->name = info->default_sink_name;
            },
            &answer)) ||
        answer.name.empty()) {
        return std::nullopt;
    }
    std::optional<Sink> found;
    if (!wait(pa_context_get_sink_info_by_name(
            context_, answer.name.c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                // The callback runs with eol 0 for a sink and once more with a nonzero eol to end
                // the list or report an error. An unknown sink therefore leaves `found` empty.
                if (eol == 0 && info)
                    *static_cast<std::optional<Sink>*>(data) =
                        Sink{info->index, info->volume, info->mute != 0};
            },
            &found)) ||
        !found) {
        return std::nullopt;
    }
    return deviceOf(found->index);
}

std::optional<PulseAudioProperties::Sink> PulseAudioProperties::sink(AudioObjectID device) {
    // Identifiers below 2 stand for no sink, and the subtraction below relies on their being
    // turned away here.
    if (device < deviceOffset || !connect()) return std::nullopt;
    std::optional<Sink> found;
    if (!wait(pa_context_get_sink_info_by_index(
            context_, device - deviceOffset,
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                if (eol == 0 && info)
                    *static_cast<std::optional<Sink>*>(data) =
                        Sink{info->index, info->volume, info->mute != 0};
            },
            &found))) {
        return std::nullopt;
    }
    return found;
}

// Entered and left with the lock held, but released in between, so callers must not rely on member
// state staying the same across it. Several events since the last round lead to one call per
// observer.
void PulseAudioProperties::notifyObservers(std::unique_lock<std::mutex>& lock) {
    if (!changed_ || observers_.empty()) {
        // Without observers the change is forgotten, so one added later is not told of it.
        changed_ = false;
        return;
    }
    // Cleared before unlocking, so that a change another thread's call notes while the observers
    // run is kept for the next round.
    changed_ = false;
    std::vector<std::function<void()>> targets;
    for (const auto& [id, observer] : observers_) targets.push_back(observer);
    // The mutex is not recursive: an observer that reads a property or removes itself would
    // deadlock if it were still held. The copied list stays valid while observers_ changes.
    lock.unlock();
    for (const auto& target : targets) target();
    lock.lock();
}

bool PulseAudioProperties::hasProperty(AudioObjectID object, AudioPropertyAddress address) {
    std::unique_lock lock(lock_);
    bool has = false;
    if (object == audioSystemObject) {
        has = address.selector == AudioPropertySelector::defaultOutputDevice && defaultDevice().has_value();
    } else if (isVolume(address) || address.selector == AudioPropertySelector::mute) {
        has = sink(object).has_value();
    }
    notifyObservers(lock);
    return has;
}

AudioPropertyRead PulseAudioProperties::getPropertyData(AudioObjectID object, AudioPropertyAddress address,
                                                        std::span<std::byte> buffer) {
    std::unique_lock lock(lock_);
    std::optional<std::uint32_t> word;
    if (object == audioSystemObject && address.selector == AudioPropertySelector::defaultOutputDevice) {
        word = defaultDevice();
    } else if (object != audioSystemObject) {
        if (auto found = sink(object)) {
            if (isVolume(address)) {
                // The server lets a sink go above 100 % (software amplification); the property
                // is a scalar from 0 to 1, so a louder sink reads as full volume.
                const float scalar = std::min(1.0f, static_cast<float>(pa_cvolume_max(&found->volume)) /
                                                        static_cast<float>(PA_VOLUME_NORM));
                std::uint32_t bits = 0;
                // The float travels as its raw bits in the same four-byte word as a device or mute
                // value. A loudest channel at half of PA_VOLUME_NORM gives 0.5, one at 1.5 times
                // gives 1.0.
                std::memcpy(&bits, &scalar, sizeof bits);
                word = bits;
            } else if (address.selector == AudioPropertySelector::mute) {
                word = found->muted ? 1 : 0;
            }
        }
    }
    notifyObservers(lock);
    if (!word || buffer.size() < sizeof(std::uint32_t)) return {};
    std::memcpy(buffer.data(), &*word, sizeof(std::uint32_t));
    return {audioNoError, sizeof(std::uint32_t)};
}

AudioSettableQuery PulseAudioProperties::isPropertySettable(AudioObjectID object,
                                                            AudioPropertyAddress address) {
    std::unique_lock lock(lock_);
    const bool exists = object != audioSystemObject &&
                        (isVolume(address) || address.selector == AudioPropertySelector::mute) &&
                        sink(object).has_value();
    notifyObservers(lock);
    if (!exists) return {};
    return {audioNoError, true};
}

AudioStatus PulseAudioProperties::setPropertyData(AudioObjectID object, AudioPropertyAddress address,
                                                  std::span<const std::byte> data) {
    if (data.size() != sizeof(std::uint32_t) || object == audioSystemObject) return audioUnavailable;
    std::uint32_t word = 0;
    std::memcpy(&word, data.data(), sizeof word);
    std::unique_lock lock(lock_);
    auto found = sink(object);
    bool written = false;
    if (found && isVolume(address)) {
        float scalar = 0;
        std::memcpy(&scalar, &word, sizeof scalar);
        // NaN fails both comparisons and is turned away along with values out of range.
        if (scalar >= 0.0f && scalar <= 1.0f) {
            // Scaling keeps the balance between the channels.
            pa_cvolume volume = found->volume;
            // Sets the loudest channel to the target and the others in proportion: channels at 100
            // % and 50 % with scalar 0.5 become 50 % and 25 %. Adding 0.5 rounds to the nearest
            // step.
            pa_cvolume_scale(&volume,
                             static_cast<pa_volume_t>(scalar * static_cast<float>(PA_VOLUME_NORM) + 0.5f));
            // Set by the server's verdict; wait() alone would also be true for a refused write.
            bool success = false;
            written = wait(pa_context_set_sink_volume_by_index(
                          context_, found->index, &volume,
                          [](pa_context*, int ok, void* data) { *static_cast<bool*>(data) = ok != 0; },
                          &success)) &&
                      success;
        }
    } else if (found && address.selector == AudioPropertySelector::mute && word <= 1) {
        bool success = false;
        written =
            wait(pa_context_set_sink_mute_by_index(
                context_, found->index, static_cast<int>(word),
                [](pa_context*, int ok, void* data) { *static_cast<bool*>(data) = ok != 0; }, &success)) &&
            success;
    }
    notifyObservers(lock);
    return written ? audioNoError : audioUnavailable;
}

// The object is ignored, so an observer hears of changes to any sink or to the server. The
// returned function removes it; it takes the lock and uses `this`, so it must not be called after
// this object is destroyed.
std::function<void()> PulseAudioProperties::observe(AudioObjectID, std::function<void()> onChange) {
    std::unique_lock lock(lock_);
    const int id = nextObserver_++;
    observers_[id] = std::move(onChange);
    // The observer is already stored, so a connection made here subscribes by itself; the second
    // check avoids asking twice.
    if (!subscribed_ && connect() && !subscribed_) subscribe();
    return [this, id] {
        std::lock_guard inner(lock_);
        observers_.erase(id);
    };
}

}  // namespace platform

#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "Platform/MediaKeyEvents.hpp"

namespace orvanta {

// The special keys as system-defined auxiliary-button events: the key code in bits 16 to 31 of
// `data1`, the key state in bits 8 to 15 (0x0A pressed, 0x0B released) and the repeat flag in bit 0.
class SystemAudioKeyEvents {
public:
    using Key = platform::SystemKey;
    using Phase = platform::SystemKeyPhase;
    enum class Failure { unavailable };

    struct Event {
        Key key = Key::volumeUp;
        Phase phase = Phase::keyDown;
        std::uint32_t modifierFlags = 0;
        std::int64_t data1 = 0;
        std::int64_t data2 = -1;
        bool operator==(const Event&) const = default;
    };

    explicit SystemAudioKeyEvents(platform::SystemKeyPosting& poster) : poster_(poster) {}

    static std::uint32_t code(Key key);
    static Event event(Key key, Phase phase);
    // Key-down, then key-up.
    static std::vector<Event> events(Key key);

    // One press: key-down, then key-up. Fails without posting when the session takes no events.
    std::expected<void, Failure> post(Key key);
    // Posts one event as it is.
    bool postEvent(const Event& event);
    bool canPostEvents() { return poster_.canPostEvents(); }

private:
    platform::SystemKeyPosting& poster_;
};

}  // namespace orvanta

/*
 * Packs a key and its phase into event values and posts them through the poster. The poster
 * receives just the key and the phase, so the packed fields serve callers that build or compare
 * events. A full press is checked for posting rights once, before its first half.
 */
#include "Orvantis/Media/SystemAudioKeyEvents.hpp"

namespace orvanta {
namespace {

constexpr std::uint32_t pressedFlags = 0xA00;
constexpr std::uint32_t releasedFlags = 0xB00;

}  // namespace

std::uint32_t SystemAudioKeyEvents::code(Key key) {
    switch (key) {
        case Key::volumeUp: return 0;
        case Key::volumeDown: return 1;
        case Key::mute: return 7;
        case Key::rewind: return 20;
        case Key::fastForward: return 19;
    }
    return 0;
}

SystemAudioKeyEvents::Event SystemAudioKeyEvents::event(Key key, Phase phase) {
    const std::uint32_t flags = phase == Phase::keyUp ? releasedFlags : pressedFlags;
    // Fast-forward has code 19, or 0x13, so key-down gives 0x130A00, a repeat 0x130A01 and key-up
    // 0x130B00.
    const std::int64_t data1 =
        (static_cast<std::int64_t>(code(key)) << 16) | flags | (phase == Phase::keyRepeat ? 1 : 0);
    return Event{key, phase, flags, data1, -1};
}

std::vector<SystemAudioKeyEvents::Event> SystemAudioKeyEvents::events(Key key) {
    return {event(key, Phase::keyDown), event(key, Phase::keyUp)};
}

std::expected<void, SystemAudioKeyEvents::Failure> SystemAudioKeyEvents::post(Key key) {
    // A session that takes no synthetic events gets neither half of the press.
    if (!poster_.canPostEvents()) return std::unexpected(Failure::unavailable);
    // The first failure ends the press, so a refused key-down is not followed by a key-up.
    for (const auto& each : events(key))
        if (!postEvent(each)) return std::unexpected(Failure::unavailable);
    return {};
}

bool SystemAudioKeyEvents::postEvent(const Event& event) {
    return poster_.post(event.key, event.phase);
}

}  // namespace orvanta

/*
 * Turns a relative jump into an absolute position and judges from a later snapshot whether the
 * player got there. Both steps project an older snapshot forward to a given moment, so movement
 * from ordinary playback is separated from movement caused by the jump. Nothing is stored between
 * calls, and the times passed in must come from the same clock as observedAt.
 */
#include "Orvantis/Media/SystemMediaSeekTimeline.hpp"

#include <algorithm>
#include <cmath>

namespace orvanta {
namespace {

constexpr double positionSlack = 2.0;
constexpr double durationTolerance = 0.01;
constexpr double confirmationTolerance = 2.0;
constexpr double negligibleMovement = 0.01;

bool startsWithContent(const std::string& identity) {
    return identity.starts_with("content:");
}

// Where playback alone would have taken the timeline by `at`, kept within the item.
double projected(const SystemMediaSeekTimeline& timeline, double at) {
    const double speed = timeline.playing ? timeline.rate : 0;
    return std::clamp(timeline.position + std::max(at - timeline.observedAt, 0.0) * speed, 0.0,
                      timeline.duration);
}

}  // namespace

bool SystemMediaSeekTimeline::isValid() const {
    return !identity.empty() && std::isfinite(position) && position >= 0 && std::isfinite(duration) &&
           duration > 0 && position <= duration + positionSlack &&
           (rate == 0 || (std::isfinite(rate) && rate > 0)) && std::isfinite(observedAt);
}

bool SystemMediaSeekTimeline::sameItem(const SystemMediaSeekTimeline& other) const {
    if (!(std::abs(duration - other.duration) < durationTolerance)) return false;
    const bool metadataAgrees =
        !metadataIdentity || !other.metadataIdentity || *metadataIdentity == *other.metadataIdentity;
    if (identity == other.identity && metadataAgrees) return true;
    // Content identities may differ for one item, so "content:a" and "content:b" still match when
    // both carry the same non-empty metadata identity.
    return startsWithContent(identity) && startsWithContent(other.identity) && metadataIdentity &&
           other.metadataIdentity && !metadataIdentity->empty() &&
           *metadataIdentity == *other.metadataIdentity;
}

std::optional<double> SystemMediaSeekTimeline::seekTarget(double offset, double now) const {
    if (!isValid() || (offset != -10.0 && offset != 10.0)) return std::nullopt;
    const double base = projected(*this, now);
    // A jump past either end lands on that end: -10 from 4 s gives 0.
    return std::clamp(base + offset, 0.0, duration);
}

bool SystemMediaSeekTimeline::confirms(const SystemMediaSeekTimeline& before, double target,
                                       double sentAt) const {
    if (!isValid() || !sameItem(before) || playing != before.playing) return false;
    const double speed = playing ? rate : 0;
    const double expected = std::clamp(target + std::max(observedAt - sentAt, 0.0) * speed, 0.0, duration);
    if (std::abs(position - expected) > confirmationTolerance) return false;
    const double requested = target - projected(before, sentAt);
    // A rewind at position 0 asks for no movement, so being near the target is enough.
    if (std::abs(requested) < negligibleMovement) return true;
    // Nearness alone could accept a player that ignored the jump: paused at 199.5 of 200, +10
    // targets 200 and an unmoved 199.5 is within tolerance. Here actual is 0, so it fails.
    const double actual = position - projected(before, observedAt);
    return requested * actual > 0 && std::abs(actual) >= std::min(0.5 * std::abs(requested), 1.0);
}

}  // namespace orvanta

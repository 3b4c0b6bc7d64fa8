// The relative seek of the system session: admission on the first reading, the target from a
// fresh one, the send, then up to three confirmation readings. Every step re-checks the caller's
// authorization, and every early return ends the seek with its one outcome.
#include "Orvantis/Media/SystemMediaSeek.hpp"

#include <cmath>
#include <memory>

namespace orvanta {
namespace {

using namespace SystemMediaSeekOutcome;

constexpr double retryDelay = 0.25;
constexpr double confirmationWindow = 2.25;
// The read started right after the send counts as attempt 1, so retryDelay is waited out at most
// twice.
constexpr int maximumAttempts = 3;

const std::string disabled = "Remote control is disabled";

// State shared by the steps of one seek. Each pending callback captures the pointer, which keeps
// this alive until the last callback is gone. The fields before, target and computedAt are filled
// only just before the send.
struct Seek {
    SystemMediaSeekCollaborators c;
    SystemMediaSeekTimeline first;
    SystemMediaSeekTimeline before;
    double offset = 0;
    double target = 0;
    double computedAt = 0;
};
using SeekPointer = std::shared_ptr<Seek>;

// Folds a missing reading, another application and an absent or invalid timeline into one empty
// result; the caller picks the error, which is MEDIA_SEEK_UNAVAILABLE on admission and
// MEDIA_TARGET_CHANGED on the fresh reading.
std::optional<SystemMediaSeekTimeline> usableTimeline(
    const SeekPointer& seek, const std::optional<MediaRemoteNowPlayingInfo>& reading) {
    if (!reading || !seek->c.matchesTarget(*reading) || !reading->seekTimeline ||
        !reading->seekTimeline->isValid())
        return std::nullopt;
    return reading->seekTimeline;
}

// Before the send, the item must not have changed at all, not even between playing and paused.
bool unchangedSinceFirst(const SystemMediaSeekTimeline& first, const SystemMediaSeekTimeline& fresh) {
    // Stricter than sameItem, which can accept two different "content:" identities once the send
    // is out. Position is left out because it moves during playback.
    if (fresh.identity != first.identity) return false;
    if (!(std::abs(fresh.duration - first.duration) < 0.01)) return false;
    if (fresh.metadataIdentity && first.metadataIdentity &&
        *fresh.metadataIdentity != *first.metadataIdentity)
        return false;
    return fresh.playing == first.playing;
}

void confirmationRead(const SeekPointer& seek, int attempt);

void confirmationReading(const SeekPointer& seek, int attempt,
                         const std::optional<MediaRemoteNowPlayingInfo>& reading) {
    auto& c = seek->c;
    if (!c.isAuthorized()) return c.completion(Rejected{disabled});
    // The position has already gone out, so a missing reading proves neither success nor failure
    // and ends as Unconfirmed, while a different application or item ends as Rejected.
    if (!reading) return c.completion(Unconfirmed{});
    if (!c.matchesTarget(*reading)) return c.completion(Rejected{"MEDIA_TARGET_CHANGED"});
    if (!reading->seekTimeline || !reading->seekTimeline->isValid()) return c.completion(Unconfirmed{});
    const auto& after = *reading->seekTimeline;
    if (!after.sameItem(seek->before)) return c.completion(Rejected{"MEDIA_TARGET_CHANGED"});
    if (after.confirms(seek->before, seek->target, seek->computedAt)) return c.completion(Confirmed{});
    // Tested after confirms, so a late reading can still succeed. With computedAt at 100.0, an
    // unconfirmed reading handled at 102.25 or later is the last, even on attempt 1.
    if (attempt >= maximumAttempts || c.now() - seek->computedAt >= confirmationWindow)
        return c.completion(Unconfirmed{});
    c.schedule(retryDelay, [seek, attempt] {
        if (!seek->c.isAuthorized()) return seek->c.completion(Rejected{disabled});
        confirmationRead(seek, attempt + 1);
    });
}

void confirmationRead(const SeekPointer& seek, int attempt) {
    seek->c.read([seek, attempt](std::optional<MediaRemoteNowPlayingInfo> reading) {
        confirmationReading(seek, attempt, reading);
    });
}

void freshReading(const SeekPointer& seek, const std::optional<MediaRemoteNowPlayingInfo>& reading) {
    auto& c = seek->c;
    if (!c.isAuthorized()) return c.completion(Rejected{disabled});
    const auto fresh = usableTimeline(seek, reading);
    if (!fresh || !unchangedSinceFirst(seek->first, *fresh))
        return c.completion(Rejected{"MEDIA_TARGET_CHANGED"});
    // One instant serves both the target and the later confirmation, which repeats the projection
    // from before to this same time. The confirmation window also starts here, so time spent
    // sending counts against it.
    const double computedAt = c.now();
    const auto target = fresh->seekTarget(seek->offset, computedAt);
    if (!target) return c.completion(Rejected{"MEDIA_SEEK_UNAVAILABLE"});
    // These must be stored before c.seek, because its callback starts the confirmation that reads
    // them.
    seek->before = *fresh;
    seek->target = *target;
    seek->computedAt = computedAt;
    c.seek(*target, [seek](bool sent) {
        if (!sent) return seek->c.completion(Rejected{"MEDIA_SEND_FAILED"});
        if (!seek->c.isAuthorized()) return seek->c.completion(Rejected{disabled});
        confirmationRead(seek, 1);
    });
}

}  // namespace

std::string describe(const SystemMediaSeekResult& outcome) {
    if (std::holds_alternative<Confirmed>(outcome)) return "confirmed";
    if (std::holds_alternative<Unconfirmed>(outcome)) return "unconfirmed";
    return "rejected(\"" + std::get<Rejected>(outcome).error + "\")";
}

void performSystemSeek(const std::optional<MediaRemoteNowPlayingInfo>& reading, double offset,
                       SystemMediaSeekCollaborators collaborators) {
    auto seek = std::make_shared<Seek>();
    seek->c = std::move(collaborators);
    seek->offset = offset;
    auto& c = seek->c;
    if (!c.isAuthorized()) return c.completion(Rejected{disabled});
    const auto first = usableTimeline(seek, reading);
    if (!first) return c.completion(Rejected{"MEDIA_SEEK_UNAVAILABLE"});
    seek->first = *first;
    // The first reading only admits the seek and may be old by now, so the target is computed from
    // this second one.
    c.read([seek](std::optional<MediaRemoteNowPlayingInfo> fresh) { freshReading(seek, fresh); });
}

}  // namespace orvanta

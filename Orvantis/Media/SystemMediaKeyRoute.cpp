// The system media-key route: the hold phases first settle who holds the key, then both forms
// find the target, re-check the switch and let the guarded send read the session before a key
// event goes out.
#include "Orvantis/Media/SystemMediaKeyRoute.hpp"

namespace orvanta {

// The logger is created on first use and shared by all callers of this function.
const base::Logger& mediaControlLogger() {
    static const base::Logger logger("org.velmark.orvanta", "media-control");
    return logger;
}

void logMediaControl(const std::string& line) {
    mediaControlLogger().notice("{}", base::pub(line));
}

// The first eight characters of the message id tie a log line to its request; a shorter id is kept
// whole.
std::string mediaRequestLabel(const CommandMessage& command) {
    return "request=" + (command.messageId ? command.messageId->substr(0, 8) : std::string("none"));
}

// The failure needs a data object to carry the media control version, so an otherwise empty one is
// created.
CommandResult mediaFailureResult(const CommandMessage& command, double now, std::string error) {
    auto result = CommandResult::failure(command, now, std::move(error));
    result.data = ResultData{};
    result.data->mediaControlVersion = 1;
    return result;
}

CommandResult SystemMediaKeyRoute::success(const CommandMessage& command) const {
    return CommandResult::success(command, c_.clock.wallTime(), std::nullopt);
}

CommandResult SystemMediaKeyRoute::failure(const CommandMessage& command, std::string error) const {
    return mediaFailureResult(command, c_.clock.wallTime(), std::move(error));
}

// The request carries no lease, so ownership is settled by comparing connection, context, source
// and key with those of the active lease. A repeat for the other key, or from another connection,
// therefore does not count as the same hold.
void SystemMediaKeyRoute::handleHold(const MediaKeyRequest& request, const CommandMessage& command,
                                     const base::Uuid& connectionID, Authorization isRemoteControlEnabled,
                                     Completion completion) {
    using Phase = MediaKeyRequest::HoldPhase;
    if (!request.holdPhase) return completion(failure(command, "MEDIA_INVALID_REQUEST"));
    const SystemMediaKeyHold::Owner owner{connectionID, request.context, request.sourceID, request.key};
    const auto& active = c_.hold.activeLease();
    switch (*request.holdPhase) {
        case Phase::begin: {
            // Checked before a lease is taken, so a refused request leaves the hold free for
            // others.
            if (!isRemoteControlEnabled || !isRemoteControlEnabled())
                return completion(failure(command, "Remote control is disabled"));
            // The lease is taken before the session is read, so another begin arriving in between
            // gets MEDIA_BUSY. From here on deliver is responsible for giving it back on failure.
            auto lease = c_.hold.begin(owner);
            if (!lease) return completion(failure(command, "MEDIA_BUSY"));
            return deliver(request, command, std::move(isRemoteControlEnabled),
                           std::pair{Phase::begin, *lease}, std::move(completion));
        }
        case Phase::repeatPress: {
            if (!active || active->owner != owner)
                return completion(failure(command, "MEDIA_TARGET_CHANGED"));
            // The lease ran out meanwhile: its key-up is already posted.
            if (!c_.hold.isActive(*active)) return completion(success(command));
            // A copy, because the reference points into the hold, and an expiry or a release
            // empties that lease while the request is still under way.
            const auto lease = *active;
            return deliver(request, command, std::move(isRemoteControlEnabled),
                           std::pair{Phase::repeatPress, lease}, std::move(completion));
        }
        case Phase::end: {
            // Ending a hold that has already expired, or that belongs to another owner, succeeds
            // and leaves the active hold alone.
            if (!active || active->owner != owner) return completion(success(command));
            const auto lease = *active;
            // A lease whose key has not gone down yet moved nothing, so it is freed without a log
            // line or a dropped cache.
            if (c_.hold.isActive(lease)) {
                logMediaControl("route=system-media-key key=" + std::string(rawValue(request.key)) +
                                " phase=end");
                // Holding the key moved the playback position.
                c_.client.invalidateCache();
            }
            // If the begin is still waiting for its session read, handle then no longer finds its
            // lease and refuses, so no key goes down after the end.
            c_.hold.release(lease);
            return completion(success(command));
        }
    }
}

// A tap takes no lease, which makes deliver post a full press instead of a hold phase.
void SystemMediaKeyRoute::tap(const MediaKeyRequest& request, const CommandMessage& command,
                              Authorization isRemoteControlEnabled, Completion completion) {
    deliver(request, command, std::move(isRemoteControlEnabled), std::nullopt, std::move(completion));
}

// The optional pair chooses the form: with it, the phase goes to the hold under that lease;
// without it, one complete press is posted. Failures found here and errors reported by the client
// leave through the same answer callback, so the lease is given back on both paths.
void SystemMediaKeyRoute::deliver(
    const MediaKeyRequest& request, const CommandMessage& command, Authorization isRemoteControlEnabled,
    std::optional<std::pair<MediaKeyRequest::HoldPhase, SystemMediaKeyHold::Lease>> hold,
    Completion completion) {
    // A failed hold form lets go of its lease before the answer goes out.
    auto answer = [this, hold, completion = std::move(completion)](CommandResult result) {
        // A failed repeat ends the whole hold too, which lifts the key. If the lease is no longer
        // the active one, the release does nothing.
        if (hold && !result.ok) c_.hold.release(hold->second);
        completion(std::move(result));
    };
    const auto target = c_.findTarget(request.sourceID, request.context.selection.bundleIdentifier);
    if (!target) return answer(failure(command, "MEDIA_TARGET_CHANGED"));
    // Both the caller's switch and the configuration's have to be on, and a missing callback
    // counts as off. The values are read afresh at each call, so a switch turned off after the
    // check below is noticed when the client asks again.
    const auto stillEnabled = [this, isRemoteControlEnabled] {
        return isRemoteControlEnabled && isRemoteControlEnabled() && c_.configurationRemoteControlEnabled &&
               c_.configurationRemoteControlEnabled();
    };
    if (!stillEnabled()) return answer(failure(command, "Remote control is disabled"));
    const auto key = request.key == MediaKeyRequest::Key::rewind ? SystemAudioKeyEvents::Key::rewind
                                                                 : SystemAudioKeyEvents::Key::fastForward;
    // Returns false when no key event may go out: the lease has ended, the session takes no
    // events, or another hold owns the key.
    auto perform = [this, hold, key](const MediaKeyRequest&) {
        if (hold) return c_.hold.handle(hold->first, hold->second).has_value();
        // A hold that began meanwhile owns the key.
        if (c_.hold.activeLease()) return false;
        return c_.keyEvents.post(key).has_value();
    };
    // The target found above is copied in, so the reading is compared with the same process and
    // source the request was resolved to. Without an owner check no reading matches.
    auto matchesTarget = [this, target = *target,
                          sourceID = request.sourceID](const MediaRemoteNowPlayingInfo& reading) {
        return c_.isSystemSessionOwner && c_.isSystemSessionOwner(reading, target, sourceID);
    };
    c_.client.readThenGuardedPerform<MediaKeyRequest>(
        true, false,
        [this, command, request, hold, pid = target->processIdentifier,
         answer = std::move(answer)](std::optional<std::string> error) {
            if (error) return answer(failure(command, std::move(*error)));
            // Repeats are left out of the log, since one hold can bring many of them; the end
            // phase writes its own line in handleHold.
            if (!hold || hold->first == MediaKeyRequest::HoldPhase::begin) {
                logMediaControl(mediaRequestLabel(command) + " route=system-media-key key=" +
                                std::string(rawValue(request.key)) + " phase=" + (hold ? "begin" : "tap") +
                                " pid=" + std::to_string(pid) + " sent");
            }
            answer(success(command));
        },
        stillEnabled, std::move(matchesTarget), [this] { return c_.keyEvents.canPostEvents(); },
        std::move(perform), request);
}

}  // namespace orvanta

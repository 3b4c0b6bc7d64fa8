// The system now-playing session behind the media engine: readings and sends go to command
// execution's now-playing controller, keys and seeks to their routes, which answer through the
// engine's own result shapes.
#include "Orvantis/Media/SystemNowPlayingSession.hpp"

#include <algorithm>

#include "Orvantis/Media/MediaPlayerDiscovery.hpp"
#include "Orvantis/Media/MediaSnapshotReply.hpp"
#include "Orvantis/Media/SystemMediaKeyHold.hpp"

namespace orvanta {

// An absent timeline and an invalid one both become false, so users of the result cannot tell them
// apart.
NowPlayingReading nowPlayingReading(const MediaRemoteNowPlayingInfo& info) {
    return NowPlayingReading{
        .playing = info.playing,
        .track = info.track,
        .bundleIdentifier = info.bundleIdentifier,
        .processIdentifier = info.processIdentifier,
        .isSystemSession = info.isSystemSession,
        .hasValidSeekTimeline = info.seekTimeline && info.seekTimeline->isValid(),
    };
}

// The routes are built from c_, which is declared before them and therefore initialized first.
// Their callbacks capture this and read application lists declared after the routes, so they must
// not be called until construction has finished. The deleted copy operations keep the captured
// pointer from referring to a different session.
SystemNowPlayingSession::SystemNowPlayingSession(Collaborators collaborators)
    : c_(std::move(collaborators)),
      keyRoute_(SystemMediaKeyRoute::Collaborators{
          .clock = c_.clock,
          .client = c_.services.mediaController.mediaRemoteClient(),
          .hold = c_.services.mediaKeyHold,
          .keyEvents = c_.services.keyEvents,
          .findTarget =
              [this](const std::string& sourceID, const std::optional<std::string>& bundle) {
                  return findTarget(sourceID, bundle);
              },
          .configurationRemoteControlEnabled = c_.configurationRemoteControlEnabled,
          .isSystemSessionOwner =
              [this](const MediaRemoteNowPlayingInfo& info, const MediaTargetApplication& target,
                     const std::string& sourceID) {
                  // Keys and seeks test ownership against separate lists, so a listing made for a
                  // key cannot change what a running seek is checked against.
                  return ownsSession(info, target, sourceID, keyApplications_);
              },
      }),
      seekRoute_(SystemSeekRoute::Collaborators{
          .clock = c_.clock,
          .controller = c_.services.mediaController,
          .configurationRemoteControlEnabled = c_.configurationRemoteControlEnabled,
          .isSystemSessionOwner =
              [this](const MediaRemoteNowPlayingInfo& info, const MediaTargetApplication& target,
                     const std::string& sourceID) {
                  return ownsSession(info, target, sourceID, seekApplications_);
              },
          .snapshotResult =
              [this](const CommandMessage& message, MediaSnapshot snapshot) {
                  // The wall time is read when the result is built, not when the request arrived.
                  return mediaSnapshotResult(message, c_.clock.wallTime(), snapshot);
              },
          .failureResult =
              [this](const CommandMessage& message, std::string error, MediaSnapshot snapshot) {
                  return mediaSnapshotFailureResult(message, c_.clock.wallTime(), error, snapshot);
              },
      }) {}

SystemNowPlayingSession::~SystemNowPlayingSession() {
    *alive_ = false;
}

void SystemNowPlayingSession::read(bool systemOnly, bool allowCached, ReadCompletion completion) {
    // The callback captures only the completion and not this, so it does not depend on the session
    // still existing when the reading arrives.
    c_.services.mediaController.mediaRemoteClient().read(
        systemOnly, allowCached, [completion = std::move(completion)](MediaRemoteClient::Reading reading) {
            if (!reading) return completion(std::nullopt);
            completion(nowPlayingReading(*reading));
        });
}

void SystemNowPlayingSession::send(MediaAction action, std::function<bool()> shouldLaunch,
                                   std::function<void(bool)> completion) {
    c_.services.mediaController.send(action, std::move(shouldLaunch), std::move(completion));
}

bool SystemNowPlayingSession::systemSeekFixEnabled() const {
    return c_.services.mediaController.mediaRemoteClient().systemSeekFixEnabled();
}

bool SystemNowPlayingSession::isKeyHeld() const {
    return c_.services.mediaKeyHold.activeLease().has_value();
}

void SystemNowPlayingSession::handleHold(const MediaKeyRequest& request, const CommandMessage& message,
                                         const base::Uuid& connectionID, Authorization isRemoteControlEnabled,
                                         Completion completion) {
    // Letting go needs no target: it only settles the lease, in its turn.
    const bool needsApplications = request.holdPhase != MediaKeyRequest::HoldPhase::end;
    // The request, message and connection are copied because the work may run after the caller's
    // references have ended. Running it moves the authorization and completion out of the closure,
    // so each piece of work must run only once.
    enqueueKeyWork(KeyWork{needsApplications, [this, request, message, connectionID,
                                               isRemoteControlEnabled = std::move(isRemoteControlEnabled),
                                               completion = std::move(completion)]() mutable {
                               keyRoute_.handleHold(request, message, connectionID,
                                                    std::move(isRemoteControlEnabled), std::move(completion));
                           }});
}

void SystemNowPlayingSession::tapKey(const MediaKeyRequest& request, const CommandMessage& message,
                                     Authorization isRemoteControlEnabled, Completion completion) {
    // A tap joins the same queue as the holds, so it waits behind earlier hold work, and it always
    // gets its own listing first.
    enqueueKeyWork(
        KeyWork{true, [this, request, message, isRemoteControlEnabled = std::move(isRemoteControlEnabled),
                       completion = std::move(completion)]() mutable {
                    keyRoute_.tap(request, message, std::move(isRemoteControlEnabled), std::move(completion));
                }});
}

void SystemNowPlayingSession::seek(const MediaSeekRequest& request, const CommandMessage& message,
                                   const MediaSnapshot& snapshot,
                                   const std::optional<platform::RunningApplication>& target,
                                   const std::vector<platform::RunningApplication>& running,
                                   Authorization isRemoteControlEnabled, Completion completion) {
    // The media engine runs one seek at a time; its owner test looks at the applications of the
    // snapshot the seek was prepared with.
    seekApplications_ = running;
    // Holds at most one entry, under the requested source identifier. Without a target the map
    // stays empty and the route is still called, so the route gives the answer.
    std::map<std::string, SeekTargetApplication> applications;
    if (target) {
        // The closure refers to the application service directly rather than through this, and
        // carries its own copy of the target.
        auto& desktop = c_.applications;
        applications.emplace(
            request.sourceID,
            SeekTargetApplication{
                .application = {target->processIdentifier, target->bundleIdentifier},
                // The gate runs right before the adapter starts, so it cannot wait for a worker:
                // whether a process still runs is one read of its entry in /proc.
                .isRunning = [&desktop, application = *target] { return !desktop.isTerminated(application); },
                .sourceIdentifier = [application = *target] { return mediaSourceIdentifier(application); },
            });
    }
    seekRoute_.seekSystemSession(snapshot, applications, request, message, std::move(isRemoteControlEnabled),
                                 std::move(completion));
}

void SystemNowPlayingSession::enqueueKeyWork(KeyWork work) {
    // While a listing is under way the new work just stays queued; the listing's continuation
    // picks it up.
    keyWork_.push_back(std::move(work));
    runKeyWork();
}

void SystemNowPlayingSession::runKeyWork() {
    // A pending listing stops the whole queue, including work that needs no applications. If a
    // hold's end arrives while its begin is being listed, the end waits, the posted continuation
    // runs the begin, and the runKeyWork call after it runs the end.
    while (!listing_ && !keyWork_.empty()) {
        if (!keyWork_.front().needsApplications) {
            auto work = std::move(keyWork_.front());
            // Removed before it runs, because the work may queue more work and re-enter this loop,
            // which must then find the next piece at the front.
            keyWork_.pop_front();
            work.run();
            continue;
        }
        listing_ = true;
        // The worker gets references to the loop and the application service and does not touch
        // this, since the session may be destroyed while the listing runs. Both referenced objects
        // must outlive the submitted job.
        std::weak_ptr<bool> alive = alive_;
        auto& loop = c_.clock.loop();
        auto& applications = c_.applications;
        c_.keyQueue.submit([this, alive, &loop, &applications] {
            auto running = applications.runningApplications();
            loop.post([this, alive, running = std::move(running)]() mutable {
                // Checked on the main loop, where the session is confined, before any member is
                // used. Once the session is gone the listing is dropped together with the queued
                // work.
                if (alive.expired()) return;
                keyApplications_ = std::move(running);
                listing_ = false;
                // Still the piece that asked for this listing: new work joins at the back, and
                // nothing is popped while listing_ is set.
                auto work = std::move(keyWork_.front());
                keyWork_.pop_front();
                work.run();
                // Continues with whatever queued up meanwhile. Two waiting taps therefore get two
                // listings, one after the other, and the second does not reuse the first one's
                // result.
                runKeyWork();
            });
        });
        // The front piece stays in the queue until the continuation takes it.
        return;
    }
}

std::optional<MediaTargetApplication> SystemNowPlayingSession::findTarget(
    const std::string& sourceID, const std::optional<std::string>& bundleIdentifier) const {
    // Reads the list made for the current key work, and the first match in listing order wins.
    // When a bundle identifier is requested, an application without one does not match.
    for (const auto& application : keyApplications_) {
        if (mediaSourceIdentifier(application) != sourceID) continue;
        if (bundleIdentifier && application.bundleIdentifier != bundleIdentifier) continue;
        return MediaTargetApplication{application.processIdentifier, application.bundleIdentifier};
    }
    return std::nullopt;
}

bool SystemNowPlayingSession::ownsSession(const MediaRemoteNowPlayingInfo& info,
                                          const MediaTargetApplication& target, const std::string& sourceID,
                                          const Running& running) const {
    const auto application =
        std::ranges::find_if(running, [&](const platform::RunningApplication& candidate) {
            // Both identifiers must match, because the system can give an exited process's
            // identifier to another program.
            return candidate.processIdentifier == target.processIdentifier &&
                   candidate.bundleIdentifier == target.bundleIdentifier;
        });
    // The list may be older than this call, above all for a seek, so the process is checked again
    // now. A target that is missing from the list or has exited owns nothing.
    if (application == running.end() || c_.applications.isTerminated(*application)) return false;
    return isSystemSessionOwner(nowPlayingReading(info), *application, sourceID, running);
}

}  // namespace orvanta

// The now-playing client: readers share flights, a reading lives 0.25 s, commands take a new
// generation so that nothing read while they ran is kept.
#include "Orvantis/Media/MediaRemoteClient.hpp"

#include <cmath>
#include <limits>

namespace orvanta {

// No member is guarded by a lock: workers use only what their closures captured and post results
// back, so calls to the client belong on the loop's thread. The timer is built from the stored
// collaborators, since the parameter has been moved from; collaborators_ must therefore be
// declared before cacheExpiry_.
MediaRemoteClient::MediaRemoteClient(Collaborators collaborators)
    : collaborators_(std::move(collaborators)), cacheExpiry_(collaborators_.clock) {}

MediaRemoteClient::~MediaRemoteClient() {
    // Work already queued finds the client gone; a command's completion is still called.
    *self_ = nullptr;
}

std::size_t MediaRemoteClient::waiting() const {
    return (flight_ ? flight_->requests.size() : 0) + pending_.size();
}

// The age is checked here as well as by the expiry timer, so a timer that fires late cannot
// prolong a reading's life.
bool MediaRemoteClient::cacheIsFresh() const {
    return cached_ && collaborators_.clock.uptime() - cached_->second <= cacheLifetime;
}

void MediaRemoteClient::read(bool systemOnly, bool allowCached, ReadCompletion completion) {
    // Cached answers come before the limit on waiting readers, so they are still given when the
    // queue is full. A system-only reader can use a reading whose fallback was left unresolved;
    // other readers cannot.
    if (allowCached && cacheIsFresh()) {
        const auto& reading = cached_->first;
        if (systemOnly) return completion(reading.system);
        if (reading.fallbackResolved) return completion(reading.fallback ? reading.fallback : reading.system);
    }
    if (waiting() >= maximumWaiting) return completion(std::nullopt);
    Request request{systemOnly, std::move(completion)};
    if (allowCached) {
        // Reaching this with a fresh cache means the reader wants the fallback and it is
        // unresolved. The flight enters at the second stage, without another system read.
        if (!flight_ && pending_.empty() && cacheIsFresh()) {
            // The system reading is fresh; only the fallback player may still have to be read.
            const auto id = base::Uuid::random();
            flight_ = Flight{id, generation_, {}};
            flight_->requests.push_back(std::move(request));
            systemReadFinished(cached_->first.system, id);
            return;
        }
        // Joining needs the current generation, or the reader could get a state from before a
        // command. It also needs an empty queue, so that a newcomer does not overtake those
        // waiting.
        if (pending_.empty() && flight_ && flight_->generation == generation_) {
            flight_->requests.push_back(std::move(request));
            return;
        }
    }
    // A reader that refuses cached data always lands here and never joins a flight that is already
    // running.
    pending_.push_back(std::move(request));
    startNextFlight();
}

// One flight runs at a time and takes one request from the queue; cache-accepting readers may join
// it later. finishFlight calls this again to keep the queue moving.
void MediaRemoteClient::startNextFlight() {
    if (flight_ || pending_.empty()) return;
    const auto id = base::Uuid::random();
    flight_ = Flight{id, generation_, {}};
    flight_->requests.push_back(std::move(pending_.front()));
    pending_.pop_front();
    // The closure copies the read function and holds the client only through a weak pointer, as
    // the client may be destroyed during the read. The loop is held by reference and must outlive
    // the queued work.
    collaborators_.readQueue->submit([readSystem = collaborators_.readSystem,
                                      &loop = collaborators_.clock.loop(), weak = std::weak_ptr(self_), id] {
        auto reading = readSystem ? readSystem() : std::nullopt;
        loop.post([weak, id, reading = std::move(reading)] {
            auto self = weak.lock();
            if (self && *self) (*self)->systemReadFinished(reading, id);
        });
    });
}

void MediaRemoteClient::systemReadFinished(Reading system, const base::Uuid& id) {
    // The id ties a result to its flight; a result for any other flight is dropped.
    if (!flight_ || flight_->id != id) return;
    if (system && system->isSystemSession) return finishFlight({std::move(system), std::nullopt, true}, id);
    if (collaborators_.isMusicRunning && collaborators_.isMusicRunning()) {
        // With only system-only readers the fallback is skipped and the reading is marked
        // unresolved, so that a later full reader within the cache lifetime still triggers the
        // fallback read.
        const bool wantsFallback =
            std::ranges::any_of(flight_->requests, [](const Request& r) { return !r.systemOnly; });
        if (!wantsFallback) return finishFlight({std::move(system), std::nullopt, false}, id);
        collaborators_.readQueue->submit([readFallback = collaborators_.readFallback,
                                          &loop = collaborators_.clock.loop(), weak = std::weak_ptr(self_),
                                          id, system = std::move(system)] {
            auto fallback = readFallback ? readFallback() : std::nullopt;
            loop.post([weak, id, system, fallback = std::move(fallback)] {
                auto self = weak.lock();
                if (self && *self) (*self)->finishFlight({system, fallback, true}, id);
            });
        });
        return;
    }
    finishFlight({std::move(system), std::nullopt, true}, id);
}

void MediaRemoteClient::finishFlight(CachedReading reading, const base::Uuid& id) {
    if (!flight_ || flight_->id != id) return;
    // The flight is moved out and the next one started before any completion runs, so a completion
    // may call read again and find consistent state.
    auto flight = std::move(*flight_);
    flight_.reset();
    // A flight begun at generation 4 that ends at generation 5 still answers its readers, but its
    // reading is not cached.
    if (flight.generation == generation_) {
        cached_ = std::make_pair(reading, collaborators_.clock.uptime());
        cacheExpiry_.schedule(cacheLifetime, [this] { cached_.reset(); });
    }
    startNextFlight();
    for (auto& request : flight.requests) {
        if (request.systemOnly) {
            request.completion(reading.system);
        } else {
            request.completion(reading.fallback ? reading.fallback : reading.system);
        }
    }
}

void MediaRemoteClient::invalidateCache() {
    // Raising the generation also affects a flight under way: its result will not be cached, and
    // no new reader can join it.
    ++generation_;
    cached_.reset();
    cacheExpiry_.cancel();
}

void MediaRemoteClient::send(std::vector<std::string> arguments, Guard shouldLaunch,
                             std::function<void(bool)> completion) {
    // Invalidated now and again on completion. If this raises the generation to 8, a read begun
    // while the command runs carries 8; completion raises it to 9, so that reading is not cached.
    invalidateCache();
    collaborators_.sendQueue->submit(
        [runCommand = collaborators_.runCommand, &loop = collaborators_.clock.loop(),
         weak = std::weak_ptr(self_), arguments = std::move(arguments),
         shouldLaunch = std::move(shouldLaunch), completion = std::move(completion)] {
            // The guard sees the main loop's state of the moment the adapter would start.
            // The check is copied: a loop that answers late must not reach into a finished run.
            const auto mayLaunch = [&loop, shouldLaunch] {
                // An empty guard counts as permission here, whereas guardedPerformError treats one
                // as a refusal.
                return base::askOnMainLoop(loop, [shouldLaunch] { return !shouldLaunch || shouldLaunch(); });
            };
            const bool succeeded = runCommand && runCommand(arguments, mayLaunch);
            loop.post([weak, succeeded, completion] {
                auto self = weak.lock();
                if (self && *self) return (*self)->completeInvalidatingCache(succeeded, completion);
                completion(succeeded);
            });
        });
}

void MediaRemoteClient::completeInvalidatingCache(bool succeeded,
                                                  const std::function<void(bool)>& completion) {
    // Comes before the completion, so that a read made from inside it cannot get the old reading.
    invalidateCache();
    completion(succeeded);
}

void MediaRemoteClient::seek(double position, Guard shouldLaunch, std::function<void(bool)> completion) {
    // Positions from here up are refused because their microseconds would come close to or past
    // the largest 64-bit integer.
    constexpr double limit = 9223372036854.775;
    const bool allowed = collaborators_.systemSeekFixEnabled && collaborators_.systemSeekFixEnabled();
    // A refusal completes at once, before returning, and leaves the cache alone. An accepted
    // position of 1.5 is sent as "1500000".
    if (!allowed || !std::isfinite(position) || position < 0 || position >= limit) return completion(false);
    // Rounded half away from zero; minus zero becomes zero.
    const auto microseconds = static_cast<std::int64_t>(std::llround(position * 1'000'000.0));
    send({"seek", std::to_string(microseconds)}, std::move(shouldLaunch), std::move(completion));
}

void MediaRemoteClient::readThenPerform(bool systemOnly, bool allowCached,
                                        std::function<void(SystemMediaCommandOutcome)> completion,
                                        ProcessLookup processes, TransportSender sender, MediaAction action) {
    // Capturing this directly works because the client itself calls read completions, and posted
    // results check that it still exists first. A read refused for too many waiting readers
    // arrives as an empty reading and so ends as noSource.
    read(systemOnly, allowCached,
         [this, completion = std::move(completion), processes = std::move(processes),
          sender = std::move(sender), action](Reading reading) mutable {
             if (!reading || !reading->isSystemSession || !reading->bundleIdentifier ||
                 reading->bundleIdentifier->empty())
                 return completion(SystemMediaCommandOutcome::noSource);
             lookUpThenPerform(std::move(*reading), std::move(completion), std::move(processes),
                               std::move(sender), action);
         });
}

void MediaRemoteClient::lookUpThenPerform(MediaRemoteNowPlayingInfo reading,
                                          std::function<void(SystemMediaCommandOutcome)> completion,
                                          ProcessLookup processes, TransportSender sender,
                                          MediaAction action) {
    // The process table is read on a worker: a scan of it costs far more than a turn of the loop
    // may take. The verdict and the sending happen back on the loop, with the reading as it was.
    collaborators_.sendQueue->submit([&loop = collaborators_.clock.loop(), weak = std::weak_ptr(self_),
                                      reading = std::move(reading), completion = std::move(completion),
                                      processes = std::move(processes), sender = std::move(sender),
                                      action]() mutable {
        // The dereference relies on readThenPerform having rejected readings without a bundle
        // identifier.
        auto running = processes ? processes(*reading.bundleIdentifier) : std::vector<std::int32_t>{};
        loop.post([weak, reading = std::move(reading), completion = std::move(completion),
                   sender = std::move(sender), running = std::move(running), action]() mutable {
            auto self = weak.lock();
            // The client went while the table was read: its sender may be gone with it.
            if (!self || !*self) return completion(SystemMediaCommandOutcome::failed);
            // The lookup passed on merely returns the list already fetched, which keeps the scan
            // off the loop. It refers to a local of this closure, so it must not be kept beyond
            // the call.
            sendToVerifiedNowPlayingProcess(
                reading, std::move(completion), [&running](std::string_view) { return running; }, sender,
                action);
        });
    });
}

std::optional<std::string> MediaRemoteClient::guardedPerformError(
    const Reading& reading, const Guard& stillEnabled,
    const std::function<bool(const MediaRemoteNowPlayingInfo&)>& matchesTarget, const Guard& canPostEvents,
    const std::function<bool()>& perform) {
    // The checks run in order and the first failure gives the error; perform runs only after all
    // have passed, and an empty result means success. An empty guard or matcher refuses, but
    // perform itself must be callable.
    if (!stillEnabled || !stillEnabled()) return "Remote control is disabled";
    if (!reading || !reading->isSystemSession || !matchesTarget || !matchesTarget(*reading))
        return "MEDIA_TARGET_CHANGED";
    if (!canPostEvents || !canPostEvents()) return std::string(SystemMediaKey::eventPostingDenied);
    if (!perform()) return "MEDIA_SEND_FAILED";
    return std::nullopt;
}

}  // namespace orvanta

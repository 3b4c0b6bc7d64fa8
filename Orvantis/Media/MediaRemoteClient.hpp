#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/ActivityTimer.hpp"
#include "Base/BackgroundQueue.hpp"
#include "Base/ControlTimeSource.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/Media/MediaRemoteNowPlayingInfo.hpp"
#include "Orvantis/Media/SystemMediaKey.hpp"
#include "Orvantis/Wire/MediaAction.hpp"

namespace orvanta {

// Tells the rest of the application what the system now-playing session does and carries the
// commands that act on it. Every question costs a run of the adapter, so concurrent readers share
// one run (a flight), a reading is kept for 0.25 s, at most 16 readers wait, and every command
// drops what is known. Confined to the main loop; every completion is called exactly once there.
class MediaRemoteClient {
public:
    using Reading = std::optional<MediaRemoteNowPlayingInfo>;
    using ReadCompletion = std::function<void(Reading)>;
    using Guard = std::function<bool()>;

    static constexpr double cacheLifetime = 0.25;
    static constexpr std::size_t maximumWaiting = 16;

    struct Collaborators {
        base::ControlTimeSource& clock;
        // One thread: the readings run there, one at a time.
        std::shared_ptr<base::BackgroundQueue> readQueue;
        // Where commands run; they may overlap each other and a reading.
        std::shared_ptr<base::BackgroundQueue> sendQueue;
        // Blocking readings of the adapter and of the fallback player.
        std::function<Reading()> readSystem;
        std::function<Reading()> readFallback;
        std::function<bool()> isMusicRunning;
        // Blocking: runs the adapter with the command words; `mayLaunch` is asked right before the
        // process starts. True when the adapter exited with status 0.
        std::function<bool(const std::vector<std::string>& words, const std::function<bool()>& mayLaunch)>
            runCommand;
        // Whether the adapter may seek; asked anew at every seek.
        std::function<bool()> systemSeekFixEnabled;
    };

    explicit MediaRemoteClient(Collaborators collaborators);
    ~MediaRemoteClient();
    MediaRemoteClient(const MediaRemoteClient&) = delete;
    MediaRemoteClient& operator=(const MediaRemoteClient&) = delete;

    // `systemOnly`: the adapter's reading, never the fallback player's. `allowCached`: a reading at
    // most 0.25 s old may answer at once and a running flight may be joined.
    void read(bool systemOnly, bool allowCached, ReadCompletion completion);
    // Runs the adapter with the words; `shouldLaunch` is asked on the main loop right before the
    // process starts (false cancels). True when the adapter accepted the command.
    void send(std::vector<std::string> arguments, Guard shouldLaunch, std::function<void(bool)> completion);
    // The adapter's absolute seek, refused without a run for positions it cannot take.
    void seek(double position, Guard shouldLaunch, std::function<void(bool)> completion);
    // A new generation: the cached reading is dropped and flights under way are not cached.
    void invalidateCache();

    // The reading for the status answers.
    void readForStatus(bool systemOnly, bool allowCached, ReadCompletion completion) {
        read(systemOnly, allowCached, std::move(completion));
    }
    // Reads, then sends the action only to the app that really owns the session. The process
    // lookup runs on the send queue; the sender is called back on the main loop. Should the client
    // go before the lookup answers, the completion gets `failed` and nothing is sent.
    void readThenPerform(bool systemOnly, bool allowCached,
                         std::function<void(SystemMediaCommandOutcome)> completion, ProcessLookup processes,
                         TransportSender sender, MediaAction action);
    // Reads, then runs the caller's action only while remote control is on, the session is still
    // the caller's target and events may be posted; completes with an error text or nothing.
    template <typename Value>
    void readThenGuardedPerform(bool systemOnly, bool allowCached,
                                std::function<void(std::optional<std::string>)> completion,
                                Guard remoteControlStillEnabled,
                                std::function<bool(const MediaRemoteNowPlayingInfo&)> matchesTarget,
                                Guard canPostEvents, std::function<bool(const Value&)> action, Value value) {
        read(systemOnly, allowCached,
             [completion = std::move(completion),
              remoteControlStillEnabled = std::move(remoteControlStillEnabled),
              matchesTarget = std::move(matchesTarget), canPostEvents = std::move(canPostEvents),
              action = std::move(action), value = std::move(value)](Reading reading) {
                 completion(guardedPerformError(reading, remoteControlStillEnabled, matchesTarget,
                                                canPostEvents, [&] { return action(value); }));
             });
    }

    bool systemSeekFixEnabled() const {
        return collaborators_.systemSeekFixEnabled && collaborators_.systemSeekFixEnabled();
    }
    // Waiting readers: the running flight's plus those waiting for a flight of their own.
    std::size_t waiting() const;
    std::uint64_t generation() const { return generation_; }

private:
    struct Request {
        bool systemOnly = false;
        ReadCompletion completion;
    };
    struct Flight {
        base::Uuid id;
        std::uint64_t generation = 0;
        std::vector<Request> requests;
    };
    struct CachedReading {
        Reading system;
        Reading fallback;
        bool fallbackResolved = false;
    };

    static std::optional<std::string> guardedPerformError(
        const Reading& reading, const Guard& stillEnabled,
        const std::function<bool(const MediaRemoteNowPlayingInfo&)>& matchesTarget,
        const Guard& canPostEvents, const std::function<bool()>& perform);
    bool cacheIsFresh() const;
    void lookUpThenPerform(MediaRemoteNowPlayingInfo reading,
                           std::function<void(SystemMediaCommandOutcome)> completion, ProcessLookup processes,
                           TransportSender sender, MediaAction action);
    void startNextFlight();
    void systemReadFinished(Reading system, const base::Uuid& id);
    void finishFlight(CachedReading reading, const base::Uuid& id);
    void completeInvalidatingCache(bool succeeded, const std::function<void(bool)>& completion);

    Collaborators collaborators_;
    base::ActivityTimer cacheExpiry_;
    std::uint64_t generation_ = 0;
    std::optional<Flight> flight_;
    std::deque<Request> pending_;
    std::optional<std::pair<CachedReading, double>> cached_;
    std::shared_ptr<MediaRemoteClient*> self_ = std::make_shared<MediaRemoteClient*>(this);
};

}  // namespace orvanta

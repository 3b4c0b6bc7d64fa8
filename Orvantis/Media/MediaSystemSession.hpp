#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Base/Uuid.hpp"
#include "Orvantis/Wire/CommandMessage.hpp"
#include "Orvantis/Wire/CommandResult.hpp"
#include "Orvantis/Wire/MediaAction.hpp"
#include "Orvantis/Wire/MediaKeyRequest.hpp"
#include "Orvantis/Wire/MediaSeekRequest.hpp"
#include "Orvantis/Wire/MediaSnapshot.hpp"
#include "Orvantis/Wire/TrackInfo.hpp"
#include "Platform/DesktopApplications.hpp"

namespace orvanta {

// One reading of the system now-playing session, as the media sessions use it.
struct NowPlayingReading {
    std::optional<bool> playing{};
    std::optional<TrackInfo> track{};
    std::optional<std::string> bundleIdentifier{};
    std::optional<std::int32_t> processIdentifier{};
    // False when the session reported nothing playing.
    bool isSystemSession = false;
    // The session can be seeked to a known position.
    bool hasValidSeekTimeline = false;
};

// What the media sessions need of the system now-playing session: fresh or recent readings and
// the transport commands. Main loop only; every completion is called exactly once there.
class MediaSystemSession {
public:
    using ReadCompletion = std::function<void(std::optional<NowPlayingReading>)>;

    virtual ~MediaSystemSession() = default;

    // `allowCached`: a reading at most 0.25 s old may answer. An absent reading means the
    // session could not be read.
    virtual void read(bool systemOnly, bool allowCached, ReadCompletion completion) = 0;
    // `shouldLaunch` is asked just before the command goes out.
    virtual void send(MediaAction action, std::function<bool()> shouldLaunch,
                      std::function<void(bool)> completion) = 0;
    // The system session can be seeked at all.
    virtual bool systemSeekFixEnabled() const = 0;
};

// The routes that act on the system session with keys and seeks, and the held key. Each answers
// through its completion exactly once.
class MediaSystemRoutes {
public:
    using Completion = std::function<void(CommandResult)>;
    using Authorization = std::function<bool()>;

    virtual ~MediaSystemRoutes() = default;

    virtual bool isKeyHeld() const = 0;
    virtual void handleHold(const MediaKeyRequest& request, const CommandMessage& message,
                            const base::Uuid& connectionID, Authorization isRemoteControlEnabled,
                            Completion completion) = 0;
    virtual void tapKey(const MediaKeyRequest& request, const CommandMessage& message,
                        Authorization isRemoteControlEnabled, Completion completion) = 0;
    // `snapshot` is the one just prepared for the request, `target` the application behind the
    // requested source and `running` the applications it was prepared from.
    virtual void seek(const MediaSeekRequest& request, const CommandMessage& message,
                      const MediaSnapshot& snapshot,
                      const std::optional<platform::RunningApplication>& target,
                      const std::vector<platform::RunningApplication>& running,
                      Authorization isRemoteControlEnabled, Completion completion) = 0;
};

}  // namespace orvanta

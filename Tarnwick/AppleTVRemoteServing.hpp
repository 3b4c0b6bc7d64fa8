/*
 * Abstract face of the host, through which the application can drive it without knowing the class
 * behind it. Operations that can fail give back a RemoteResult through the awaitable, while stop,
 * closePairingWindow, setTrackpadMode and setAudioState complete without reporting an outcome.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/Task.hpp"
#include "Base/Uuid.hpp"
#include "Tarnwick/RemoteEventStream.hpp"
#include "Tarnwick/RemoteHostValues.hpp"
#include "Tarnwick/RemoteProtocolError.hpp"
#include "Tarnwick/RemoteTrackpadMode.hpp"

namespace tarnwick {

// How the application drives the TV-remote host. Every operation but `events` runs on the host's
// own loop; the caller awaits it from its loop and resumes there.
class AppleTVRemoteServing {
public:
    virtual ~AppleTVRemoteServing() = default;

    virtual std::shared_ptr<RemoteEventStream> events() const = 0;
    // The name is taken by value because a coroutine keeps its own copy of such a parameter, so
    // the caller's string may go away while the call is suspended.
    virtual base::Awaitable<RemoteResult<void>> start(std::string name, RemoteTrackpadMode mode,
                                                      std::uint64_t modeRevision) = 0;
    virtual base::Awaitable<void> stop() = 0;
    virtual base::Awaitable<RemoteResult<std::vector<PairedRemoteController>>> controllers() = 0;
    virtual base::Awaitable<RemoteResult<RemotePairingWindow>> openPairingWindow() = 0;
    // A success may carry no window, so a caller tests the result first and the optional after it.
    virtual base::Awaitable<RemoteResult<std::optional<RemotePairingWindow>>> answerPairingRequest(
        base::Uuid request, bool accept) = 0;
    virtual base::Awaitable<void> closePairingWindow() = 0;
    virtual base::Awaitable<void> setTrackpadMode(RemoteTrackpadMode mode, std::uint64_t revision) = 0;
    virtual base::Awaitable<void> setAudioState(double volume, bool muted) = 0;
    virtual base::Awaitable<RemoteResult<void>> revoke(std::string controllerID) = 0;
    virtual base::Awaitable<RemoteResult<void>> revokeAll() = 0;
};

}  // namespace tarnwick

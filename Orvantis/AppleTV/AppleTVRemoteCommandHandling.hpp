#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "Base/Uuid.hpp"
#include "Orvantis/AppleTV/RemoteButton.hpp"

namespace orvanta {

// What the TV-remote service asks of the command controller. Every action carries the input's
// authorisation check, which the callee calls again right before it acts.
class AppleTVRemoteCommandHandling {
public:
    using Authorization = std::function<bool()>;

    virtual ~AppleTVRemoteCommandHandling() = default;

    // Arrows, select and back become keys; the other system buttons go to the system actions.
    virtual void handleRemoteButton(RemoteButton button, const Authorization& isAuthorized) = 0;
    // Media actions on the system now-playing session.
    virtual void handleRemoteMediaAction(RemoteMediaAction action, const Authorization& isAuthorized) = 0;
    // Volume 0...1 and mute; not called at all when nothing could be read.
    virtual void readRemoteAudioState(std::function<void(double volume, bool muted)> completion) = 0;
    // Output volume in percent and mute state; neither given runs nothing.
    virtual void setOutputVolume(std::optional<std::int64_t> volume, std::optional<bool> muted,
                                 const Authorization& isAuthorized) = 0;
    // Cancels every pending system action (display requests, desktop tasks).
    virtual void cancelSystemActions() = 0;
};

// The native pointer as the TV remote drives it: one owner at a time, and only while no phone
// pointer session is active and input may be posted.
class RemotePointerDriving {
public:
    virtual ~RemotePointerDriving() = default;
    virtual bool canDriveNativeGesture(const base::Uuid& owner) const = 0;
    virtual bool beginNativeGesture(const base::Uuid& owner) = 0;
    virtual void moveNativePointer(const base::Uuid& owner, double dx, double dy) = 0;
    // None ends whatever native gesture is held.
    virtual void endNativeGesture(const std::optional<base::Uuid>& owner) = 0;
    // A left click at the pointer's position.
    virtual void click() = 0;
};

}  // namespace orvanta

#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "Base/Published.hpp"
#include "Base/Task.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/AppleTV/AppleTVRemoteStatus.hpp"
#include "Tarnwick/RemoteHostValues.hpp"
#include "Tarnwick/RemoteTrackpadMode.hpp"

namespace orvanta {

// The TV remote as its settings page shows and drives it: the switch, mode and status the service
// follows from the configuration, the pairing window, and the paired phones with their
// connections. The service implements it; App/ hands it to the window.
class AppleTVRemoteSettingsControls {
public:
    virtual ~AppleTVRemoteSettingsControls() = default;

    // The name under which the computer is announced to the phone.
    virtual const std::string& advertisedName() const = 0;
    virtual bool isSwitchedOn() const = 0;
    virtual tarnwick::RemoteTrackpadMode trackpadMode() const = 0;
    virtual AppleTVRemoteStatus currentStatus() const = 0;
    virtual const std::optional<std::string>& lastError() const = 0;
    // Drops a stale error at once, then restarts the remote host.
    virtual void retry() = 0;

    virtual const std::optional<tarnwick::RemotePairingWindow>& pairingWindow() const = 0;
    virtual bool canBeginPairing() const = 0;
    virtual void beginPairing() = 0;
    virtual void cancelPairing() = 0;

    virtual const std::vector<tarnwick::PairedRemoteController>& pairedControllers() const = 0;
    virtual const std::map<base::Uuid, tarnwick::RemoteSession>& controllerSessions() const = 0;
    // While the paired set is changing no removal is taken.
    virtual bool isBusy() const = 0;
    // One phone, or every phone without `id`; the outcome shows through the list and the error.
    virtual void removeControllers(std::optional<std::string> id) = 0;
    virtual base::Awaitable<bool> clearAllControllers() = 0;

    // `changed` runs on `executor` for the switch, the mode, the status, the paired phones, their
    // connections, the busy state and the error, at once and after each change.
    [[nodiscard]] virtual std::vector<base::Subscription> observeSettings(
        boost::asio::any_io_executor executor, std::function<void()> changed) = 0;
    // `observer` gets the pairing window on `executor`, at once and after each change.
    [[nodiscard]] virtual base::Subscription observePairingWindow(
        boost::asio::any_io_executor executor,
        std::function<void(const std::optional<tarnwick::RemotePairingWindow>&)> observer) = 0;
};

}  // namespace orvanta

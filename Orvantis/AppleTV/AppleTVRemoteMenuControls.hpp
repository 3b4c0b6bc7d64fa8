#pragma once

#include <functional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "Base/Published.hpp"
#include "Orvantis/AppleTV/AppleTVRemoteStatus.hpp"

namespace orvanta {

class ConfigurationManager;

// The TV remote as the status menu shows and drives it: its switch and status, and the start of a
// pairing. The switch is turned through the configuration the service follows.
class AppleTVRemoteMenuControls {
public:
    virtual ~AppleTVRemoteMenuControls() = default;

    virtual bool isSwitchedOn() const = 0;
    virtual AppleTVRemoteStatus currentStatus() const = 0;
    virtual bool canBeginPairing() const = 0;
    virtual void beginPairing() = 0;
    virtual ConfigurationManager& configurationManager() const = 0;
    // `changed` runs on `executor` for the switch, the status, the busy state and the pairing
    // window, at once and after each change.
    [[nodiscard]] virtual std::vector<base::Subscription> observeMenuState(
        boost::asio::any_io_executor executor, std::function<void()> changed) = 0;
};

}  // namespace orvanta

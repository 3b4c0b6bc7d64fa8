#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "Base/Bytes.hpp"
#include "Base/Published.hpp"
#include "Orvantis/Pairing/PairingBootstrapSessionState.hpp"

namespace orvanta {

// The QR pairing session as the pairing window shows and drives it. Each `observe` call delivers
// the current value at once and every assignment after it on `executor`. The session's
// coordinator implements it; App/ hands it to the window.
class PairingCodeSession {
public:
    // The failure reason when the server is ready but has no address a phone could reach.
    static constexpr std::string_view noNetworkAddressReason = "no_network_address";

    virtual ~PairingCodeSession() = default;

    virtual const PairingBootstrapSessionState& sessionState() const = 0;
    [[nodiscard]] virtual base::Subscription observeSessionState(
        boost::asio::any_io_executor executor,
        std::function<void(const PairingBootstrapSessionState&)> observer) = 0;
    // The code as a PNG image, once rendered.
    virtual const std::optional<base::Bytes>& codeImage() const = 0;
    [[nodiscard]] virtual base::Subscription observeCodeImage(
        boost::asio::any_io_executor executor,
        std::function<void(const std::optional<base::Bytes>&)> observer) = 0;
    virtual int secondsLeft() const = 0;
    [[nodiscard]] virtual base::Subscription observeSecondsLeft(boost::asio::any_io_executor executor,
                                                                std::function<void(const int&)> observer) = 0;
    // The code is shown while the service is not yet announced on the network.
    [[nodiscard]] virtual base::Subscription observeBonjourDegraded(
        boost::asio::any_io_executor executor, std::function<void(const bool&)> observer) = 0;

    virtual void startSession() = 0;
    // Starts a session unless one is being prepared, shown or provisioned.
    virtual void ensureSession() = 0;
    virtual void resetSessionToIdle() = 0;
};

}  // namespace orvanta

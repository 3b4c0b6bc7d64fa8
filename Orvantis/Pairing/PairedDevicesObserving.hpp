#pragma once

#include <functional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "Base/Published.hpp"
#include "Orvantis/Pairing/PairedDevice.hpp"

namespace orvanta {

// The paired phones as a window follows them.
class PairedDevicesObserving {
public:
    virtual ~PairedDevicesObserving() = default;
    // `observer` hears the list on `executor` at once and after every change.
    [[nodiscard]] virtual base::Subscription observePairedDevices(
        boost::asio::any_io_executor executor,
        std::function<void(const std::vector<PairedDevice>&)> observer) = 0;
};

}  // namespace orvanta

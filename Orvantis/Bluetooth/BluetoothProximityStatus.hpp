#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "Base/Published.hpp"
#include "Orvantis/Bluetooth/BLEDevice.hpp"

namespace orvanta {

// The proximity service as the status menu shows it: whether it monitors, the phone it follows
// with that phone's last signal, and whether the phone is near.
class BluetoothProximityStatus {
public:
    virtual ~BluetoothProximityStatus() = default;

    virtual bool isEnabled() const = 0;
    virtual const std::optional<BLEDevice>& followedDevice() const = 0;
    // In dBm.
    virtual std::int64_t followedSignal() const = 0;
    virtual bool isNear() const = 0;
    // `changed` runs on `executor` for each of the values above at once and after each change.
    [[nodiscard]] virtual std::vector<base::Subscription> observeStatus(boost::asio::any_io_executor executor,
                                                                        std::function<void()> changed) = 0;
};

}  // namespace orvanta

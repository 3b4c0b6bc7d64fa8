#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "Base/Published.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/Bluetooth/BLEDevice.hpp"
#include "Platform/BluetoothCentral.hpp"

namespace orvanta {

// The device picker as the settings page runs it: the radio, the scan and what it found, and the
// device followed with its reading. Each `observe` call delivers the current value at once and
// every assignment after it on `executor`. The service implements it; App/ hands it to the window.
class BluetoothDevicePicking {
public:
    virtual ~BluetoothDevicePicking() = default;

    virtual platform::BluetoothCentralState radioState() const = 0;
    [[nodiscard]] virtual base::Subscription observeRadioState(
        boost::asio::any_io_executor executor,
        std::function<void(const platform::BluetoothCentralState&)> observer) = 0;

    // The scan.
    [[nodiscard]] virtual base::Subscription observeScanning(boost::asio::any_io_executor executor,
                                                             std::function<void(const bool&)> observer) = 0;
    virtual const std::vector<BLEDevice>& foundDevices() const = 0;
    [[nodiscard]] virtual base::Subscription observeFoundDevices(
        boost::asio::any_io_executor executor,
        std::function<void(const std::vector<BLEDevice>&)> observer) = 0;
    virtual void startDiscoveryScan() = 0;
    virtual void stopDiscoveryScan() = 0;

    // The followed device: false when the service no longer lists `id`.
    virtual bool selectDevice(const base::Uuid& id) = 0;
    virtual void forgetMonitoredDevice() = 0;
    virtual const std::optional<BLEDevice>& followedDevice() const = 0;
    [[nodiscard]] virtual base::Subscription observeFollowedDevice(
        boost::asio::any_io_executor executor,
        std::function<void(const std::optional<BLEDevice>&)> observer) = 0;
    // Set after an update that needs the device chosen again.
    virtual bool needsDeviceReselection() const = 0;
    [[nodiscard]] virtual base::Subscription observeReselection(
        boost::asio::any_io_executor executor, std::function<void(const bool&)> observer) = 0;
    // In dBm.
    virtual std::int64_t followedSignal() const = 0;
    [[nodiscard]] virtual base::Subscription observeFollowedSignal(
        boost::asio::any_io_executor executor, std::function<void(const std::int64_t&)> observer) = 0;
    virtual bool isNear() const = 0;
    [[nodiscard]] virtual base::Subscription observeNear(boost::asio::any_io_executor executor,
                                                         std::function<void(const bool&)> observer) = 0;
};

}  // namespace orvanta

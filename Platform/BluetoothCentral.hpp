#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/Uuid.hpp"

namespace platform {

// The radio's state as the central reports it.
enum class BluetoothCentralState { unknown, resetting, unsupported, unauthorized, poweredOff, poweredOn };

// Whether this application may use Bluetooth at all.
enum class BluetoothAuthorization { notDetermined, allowedAlways, restricted, denied };

enum class PeripheralConnectionState { disconnected, connecting, connected, disconnecting };

// One advertisement (or one fresh signal reading of a device the radio sees advertising).
struct BluetoothAdvertisement {
    // Stable per adapter and device address.
    base::Uuid peripheral;
    // The peripheral's own name, when the radio knows one.
    std::optional<std::string> peripheralName;
    // The advertisement's local-name entry.
    std::optional<std::string> localName;
    // Advertised service identifiers, upper-case, 16-bit ones in their short form ("FD6F").
    std::vector<std::string> serviceUUIDs;
    // dBm; 127 means the radio had no reading.
    std::int64_t rssi = 127;
};

// What the central tells its owner. Every call arrives on the owner's main loop.
class BluetoothCentralDelegate {
public:
    virtual ~BluetoothCentralDelegate() = default;
    virtual void centralStateChanged(BluetoothCentralState state) = 0;
    virtual void discovered(const BluetoothAdvertisement& advertisement) = 0;
    virtual void peripheralConnected(const base::Uuid& peripheral) = 0;
    virtual void peripheralConnectFailed(const base::Uuid& peripheral) = 0;
    virtual void peripheralDisconnected(const base::Uuid& peripheral) = 0;
    // The answer to `readRSSI`: none when the read failed.
    virtual void rssiRead(const base::Uuid& peripheral, std::optional<std::int64_t> rssi) = 0;
    // The peripheral's services changed (or were resolved after a connection).
    virtual void servicesModified(const base::Uuid& peripheral) = 0;
    // A Device Information characteristic ("2A29" manufacturer, "2A24" model) was read.
    virtual void deviceInformationRead(const base::Uuid& peripheral, const std::string& characteristic,
                                       const std::string& value) = 0;
};

// A Bluetooth LE central. Confined to the main loop: calls return at once and their outcomes come
// back through the delegate.
class BluetoothCentral {
public:
    virtual ~BluetoothCentral() = default;

    virtual BluetoothCentralState state() const = 0;
    virtual bool isScanning() const = 0;
    // Scans for every advertiser, reporting repeated advertisements of a device.
    virtual void scanForAllServices() = 0;
    virtual void stopScan() = 0;
    virtual PeripheralConnectionState connectionState(const base::Uuid& peripheral) const = 0;
    virtual void connect(const base::Uuid& peripheral) = 0;
    virtual void cancelConnection(const base::Uuid& peripheral) = 0;
    virtual void readRSSI(const base::Uuid& peripheral) = 0;
    // True where the radio has no signal reading of a link and reports only what advertisements
    // carry, connected or not: the scan must then go on while a device is followed, and
    // `readRSSI` answers only with a reading that arrived since its last answer (none otherwise),
    // so that an old reading never stands for a device that has left.
    virtual bool readsSignalFromAdvertisements() const = 0;
    // Reads the manufacturer name and model number of the Device Information service, when the
    // peripheral offers it.
    virtual void readDeviceInformation(const base::Uuid& peripheral) = 0;
};

// Where centrals come from.
class BluetoothRadio {
public:
    virtual ~BluetoothRadio() = default;
    virtual BluetoothAuthorization authorization() const = 0;
    // The delegate outlives the central.
    virtual std::unique_ptr<BluetoothCentral> makeCentral(BluetoothCentralDelegate& delegate) = 0;
};

}  // namespace platform

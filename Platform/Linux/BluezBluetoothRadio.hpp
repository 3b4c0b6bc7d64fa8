#pragma once

#include <map>
#include <memory>
#include <string>

#include "Base/MainLoop.hpp"
#include "Platform/BluetoothCentral.hpp"

namespace platform {

// Bluetooth LE through BlueZ on the system bus. Each central runs its own bus connection on a
// thread of its own and reports to its delegate on the main loop. Devices are told apart by a
// name-based UUID of the adapter's and the device's addresses, stable across restarts.
class BluezBluetoothRadio final : public BluetoothRadio {
public:
    struct Options {
        // Empty: the system bus.
        std::string busAddress{};
    };

    BluezBluetoothRadio(base::MainLoop& loop, Options options) : loop_(loop), options_(std::move(options)) {}

    // Linux grants Bluetooth through the bus policy, not per application: a refusal shows up as
    // the central's unauthorized state.
    BluetoothAuthorization authorization() const override { return BluetoothAuthorization::allowedAlways; }
    std::unique_ptr<BluetoothCentral> makeCentral(BluetoothCentralDelegate& delegate) override;

    // The identifier of a device seen by an adapter (both as "AA:BB:CC:DD:EE:FF").
    static base::Uuid peripheralIdentifier(const std::string& adapterAddress,
                                           const std::string& deviceAddress);
    // "0000fd6f-0000-1000-8000-00805f9b34fb" → "FD6F"; other identifiers in upper case.
    static std::string shortServiceIdentifier(const std::string& uuid);

private:
    base::MainLoop& loop_;
    Options options_;
};

}  // namespace platform

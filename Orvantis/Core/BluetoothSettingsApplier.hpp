#pragma once

#include "Orvantis/Core/BluetoothWakeConfiguration.hpp"

namespace orvanta {

// Puts a stored proximity record into effect on the live Bluetooth service.
class BluetoothSettingsApplier {
public:
    virtual ~BluetoothSettingsApplier() = default;
    // Returns whether monitoring is to resume once a device has been picked again.
    virtual bool applyBluetoothConfiguration(const BluetoothWakeConfiguration& configuration) = 0;
};

}  // namespace orvanta

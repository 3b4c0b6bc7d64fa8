#pragma once

#include "Orvantis/Bluetooth/BluetoothWakeManaging.hpp"

namespace orvanta {

// Proximity lock and unlock. Bluetooth scanning is not built yet: the manager keeps the settings
// it is given so that they are written back unchanged, never monitors a device and never stores
// a password.
class BluetoothWakeManager final : public BluetoothWakeManaging, private UnlockPasswordEraser {
public:
    bool applyBluetoothConfiguration(const BluetoothWakeConfiguration& configuration) override {
        configuration_ = configuration;
        return false;
    }
    BluetoothWakeConfiguration makeConfiguration() const override { return configuration_; }
    void recoverAfterSystemWake() override {}
    UnlockPasswordEraser& passwordManager() override { return *this; }

private:
    bool deletePassword() override { return true; }

    BluetoothWakeConfiguration configuration_;
};

}  // namespace orvanta

#pragma once

#include "Orvantis/Core/BluetoothSettingsApplier.hpp"
#include "Orvantis/Core/BluetoothWakeConfiguration.hpp"
#include "Orvantis/Core/UnlockPasswordEraser.hpp"

namespace orvanta {

// The proximity lock and unlock service as the application drives it.
class BluetoothWakeManaging : public BluetoothSettingsApplier {
public:
    // The live settings as a record for the configuration file.
    virtual BluetoothWakeConfiguration makeConfiguration() const = 0;
    // After a wake: scanning resumes shortly when monitoring is on.
    virtual void recoverAfterSystemWake() = 0;
    // Keeps the login password used for unlocking.
    virtual UnlockPasswordEraser& passwordManager() = 0;
    // The monitoring switch the phone and the settings flip.
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
};

}  // namespace orvanta

#pragma once

#include <functional>

#include "Orvantis/Bluetooth/BluetoothWakeManaging.hpp"
#include "Orvantis/Core/ConfigurationManager.hpp"

namespace orvanta {

// The Bluetooth wake switch as the phone flips it: the live service and the stored setting.
class BluetoothWakeSwitching {
public:
    virtual ~BluetoothWakeSwitching() = default;
    virtual bool isEnabled() const = 0;
    // Applies the value to the service, then stores the service's settings and saves them.
    virtual void setEnabled(bool enabled) = 0;
};

// The switch over the application's proximity service and configuration, both looked up when
// used: they are made after the command controller.
class ConfiguredBluetoothWake final : public BluetoothWakeSwitching {
public:
    ConfiguredBluetoothWake(std::function<BluetoothWakeManaging*()> manager,
                            std::function<ConfigurationManager*()> configuration)
        : manager_(std::move(manager)), configuration_(std::move(configuration)) {}

    bool isEnabled() const override {
        auto* manager = manager_();
        return manager && manager->isEnabled();
    }

    void setEnabled(bool enabled) override {
        auto* manager = manager_();
        if (!manager) return;
        manager->setEnabled(enabled);
        auto* configuration = configuration_();
        if (!configuration) return;
        auto stored = configuration->configuration.get();
        stored.bluetoothWake = manager->makeConfiguration();
        configuration->configuration.set(std::move(stored));
        // A failed save is not the phone's concern: the switch itself took effect.
        configuration->save();
    }

private:
    std::function<BluetoothWakeManaging*()> manager_;
    std::function<ConfigurationManager*()> configuration_;
};

}  // namespace orvanta

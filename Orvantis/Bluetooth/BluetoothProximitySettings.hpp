#pragma once

#include <cstdint>
#include <functional>

#include <boost/asio/any_io_executor.hpp>

#include "Base/Published.hpp"
#include "Orvantis/Bluetooth/UnlockPasswordSetting.hpp"
#include "Orvantis/Core/BluetoothWakeConfiguration.hpp"

namespace orvanta {

// The proximity service's switches and limits as its settings page reads and writes them, and the
// record of them the page stores. The service implements it; App/ hands it to the window.
class BluetoothProximitySettings {
public:
    // The settings the service only consults when it acts, so that changing one starts nothing.
    struct Tuning {
        // In dBm.
        std::int64_t unlockRSSI{};
        std::int64_t lockRSSI{};
        // In seconds.
        double proximityTimeout{};
        double signalLostTimeout{};
        bool lockOnAway{};
        bool pauseMediaOnLock{};
    };

    virtual ~BluetoothProximitySettings() = default;

    // The monitoring switch and the automatic unlock are also turned by the service itself.
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    [[nodiscard]] virtual base::Subscription observeEnabled(boost::asio::any_io_executor executor,
                                                            std::function<void(const bool&)> observer) = 0;
    virtual bool autoUnlock() const = 0;
    virtual void setAutoUnlock(bool value) = 0;
    [[nodiscard]] virtual base::Subscription observeAutoUnlock(boost::asio::any_io_executor executor,
                                                               std::function<void(const bool&)> observer) = 0;
    virtual bool passiveMode() const = 0;
    virtual void setPassiveMode(bool value) = 0;
    virtual bool wakeOnProximity() const = 0;
    virtual void setWakeOnProximity(bool value) = 0;
    virtual Tuning tuning() const = 0;
    virtual void setTuning(const Tuning& tuning) = 0;

    // The live settings as a record for the configuration file.
    virtual BluetoothWakeConfiguration makeConfiguration() const = 0;
    virtual UnlockPasswordSetting& unlockPassword() = 0;
};

}  // namespace orvanta

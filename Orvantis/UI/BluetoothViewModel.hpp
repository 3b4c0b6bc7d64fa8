#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/ActivityTimer.hpp"
#include "Base/ControlTimeSource.hpp"
#include "Base/Published.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/Bluetooth/BLEDevice.hpp"
#include "Orvantis/Bluetooth/BluetoothDevicePicking.hpp"
#include "Orvantis/Bluetooth/BluetoothProximitySettings.hpp"
#include "Orvantis/Core/ConfigurationManager.hpp"
#include "Orvantis/UI/InterfaceTexts.hpp"
#include "Platform/BluetoothCentral.hpp"

namespace orvanta {

// What the device picker's panel shows: no scan activity, a scan whose rows follow the
// discoveries, or the rows of a scan the user (or the radio) finished, frozen.
enum class BluetoothScanPanelState { hidden, scanning, results };

// The state behind the Bluetooth page and its device picker. It mirrors the proximity service,
// writes each setting the user changes into the service and then stores the service's
// configuration, and runs the picker's scan panel with rows in the order the scan first saw each
// device (the followed device on top). Made afresh each time the page is built; main loop only.
// `onChange` runs after every change of what the page shows.
class BluetoothViewModel {
public:
    // The picker's rows are re-sorted at most this often while a scan streams discoveries.
    static constexpr double discoveryThrottle = 0.9;

    BluetoothViewModel(base::ControlTimeSource& clock, BluetoothProximitySettings& settings,
                       BluetoothDevicePicking& devices, ConfigurationManager* configuration,
                       InterfaceTexts texts);
    ~BluetoothViewModel();
    BluetoothViewModel(const BluetoothViewModel&) = delete;
    BluetoothViewModel& operator=(const BluetoothViewModel&) = delete;

    std::function<void()> onChange{};

    bool isEnabled() const { return isEnabled_; }
    bool isScanning() const { return isScanning_; }
    bool isDevicePickerPresented() const { return isDevicePickerPresented_; }
    const std::vector<BLEDevice>& discoveredDevices() const { return discoveredDevices_; }
    const std::vector<BLEDevice>& displayedDevices() const { return displayedDevices_; }
    BluetoothScanPanelState scanPanelState() const { return scanPanelState_; }
    const std::optional<BLEDevice>& monitoredDevice() const { return monitoredDevice_; }
    bool requiresDeviceReselection() const { return requiresDeviceReselection_; }
    std::int64_t currentRSSI() const { return currentRSSI_; }
    bool presence() const { return presence_; }
    platform::BluetoothCentralState bluetoothState() const { return bluetoothState_; }
    std::int64_t unlockRSSI() const { return unlockRSSI_; }
    std::int64_t lockRSSI() const { return lockRSSI_; }
    std::int64_t proximityTimeout() const { return proximityTimeout_; }
    std::int64_t signalLostTimeout() const { return signalLostTimeout_; }
    bool wakeOnProximity() const { return wakeOnProximity_; }
    bool lockOnAway() const { return lockOnAway_; }
    bool autoUnlock() const { return autoUnlock_; }
    bool passiveMode() const { return passiveMode_; }
    bool pauseMediaOnLock() const { return pauseMediaOnLock_; }
    bool hasPassword() const { return hasPassword_; }
    bool isLoading() const { return isLoading_; }
    bool isViewVisible() const { return isViewVisible_; }

    // The settings the page writes. Each runs the write-back rule: a value that differs goes into
    // the service and the configuration is stored; an equal one changes nothing.
    void setEnabled(bool value);
    void setAutoUnlock(bool value);
    void setPassiveMode(bool value);
    void setWakeOnProximity(bool value);
    void setLockOnAway(bool value);
    void setPauseMediaOnLock(bool value);
    void setUnlockRSSI(std::int64_t value);
    void setLockRSSI(std::int64_t value);
    void setProximityTimeout(std::int64_t seconds);
    void setSignalLostTimeout(std::int64_t seconds);
    void setDevicePickerPresented(bool value);
    void setViewVisible(bool value) { isViewVisible_ = value; }

    // Copies every setting and live value in from the service, writing nothing back.
    void loadFromManager();
    // Stores the service's configuration in the configuration file (not while loading).
    void saveConfiguration();
    // On, waiting for a device to be chosen again, or following a device.
    bool isFeatureActive() const;
    void viewDidAppear();
    // Closes the picker and ends any scan activity.
    void stopScan();
    void toggleScan();
    void startScan();
    void finishScan();
    // Makes the device the followed one; a device the service no longer lists changes nothing.
    void selectDevice(const BLEDevice& device);
    // The picker's remove action: forgets the followed device, stores that and closes the picker.
    void removeMonitoredDevice();
    void syncHasPassword();

    std::string deviceButtonTitle() const;
    std::string scanStatusTitle() const;
    std::string scanCountText() const;
    std::string bluetoothStateText() const;
    std::string displayName(const BLEDevice& device) const;

private:
    struct Lifetime {};

    void bindService();
    void changeTuning(const std::function<void(BluetoothProximitySettings::Tuning&)>& change);
    void assignDisplayOrder(const std::vector<BLEDevice>& devices);
    void updateDisplayedDevices(const std::vector<BLEDevice>& devices);
    void throttledDiscoveries(std::vector<BLEDevice> devices);
    void releaseThrottled();
    void changed() const;

    base::ControlTimeSource& clock_;
    BluetoothProximitySettings& settings_;
    BluetoothDevicePicking& devices_;
    ConfigurationManager* configuration_;
    InterfaceTexts texts_;

    bool isEnabled_ = false;
    bool isScanning_ = false;
    bool isDevicePickerPresented_ = false;
    std::vector<BLEDevice> discoveredDevices_;
    std::vector<BLEDevice> displayedDevices_;
    BluetoothScanPanelState scanPanelState_ = BluetoothScanPanelState::hidden;
    std::optional<BLEDevice> monitoredDevice_;
    bool requiresDeviceReselection_ = false;
    std::int64_t currentRSSI_ = 0;
    bool presence_ = false;
    platform::BluetoothCentralState bluetoothState_ = platform::BluetoothCentralState::unknown;
    std::int64_t unlockRSSI_ = -60;
    std::int64_t lockRSSI_ = -80;
    std::int64_t proximityTimeout_ = 5;
    std::int64_t signalLostTimeout_ = 60;
    bool wakeOnProximity_ = true;
    bool lockOnAway_ = true;
    bool autoUnlock_ = false;
    bool passiveMode_ = false;
    bool pauseMediaOnLock_ = false;
    bool hasPassword_ = false;

    bool isLoading_ = false;
    bool isViewVisible_ = false;
    std::map<base::Uuid, std::int64_t> deviceDisplayOrder_;
    std::int64_t nextDeviceDisplayOrder_ = 0;
    // The newest discovery list the throttle holds back until its interval ends.
    std::optional<std::vector<BLEDevice>> heldDiscoveries_;
    base::ActivityTimer throttle_;
    std::vector<base::Subscription> cancellables_;
    std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
};

}  // namespace orvanta

/*
 * Turns signal readings of one device into a near or away state and acts on its changes. Readings
 * come from advertisements through discovered() and from a connection through rssiRead(), and both
 * end in handleRSSI(), which judges near on the single sample and away on a smoothed value that
 * stays low. While connection reads succeed, a repeating timer asks for them and advertisements of
 * the device no longer count; when they fall silent, scanning takes over again. A further timer
 * treats missing samples as a lost device. startMonitoring() and stopMonitoring() frame all this
 * and reset the shared state.
 */
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Base/ActivityTimer.hpp"
#include "Base/Published.hpp"
#include "Base/Task.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/Bluetooth/BLEDevice.hpp"
#include "Orvantis/Bluetooth/BluetoothDevicePicking.hpp"
#include "Orvantis/Bluetooth/BluetoothDiscoveryExpiry.hpp"
#include "Orvantis/Bluetooth/BluetoothDiscoveryUpdates.hpp"
#include "Orvantis/Bluetooth/BluetoothProximitySettings.hpp"
#include "Orvantis/Bluetooth/BluetoothProximityStatus.hpp"
#include "Orvantis/Bluetooth/BluetoothRSSIPublisher.hpp"
#include "Orvantis/Bluetooth/BluetoothUnlockCoordinator.hpp"
#include "Orvantis/Bluetooth/BluetoothWakeManaging.hpp"
#include "Orvantis/Bluetooth/PasswordManager.hpp"
#include "Orvantis/Bluetooth/ProximityMediaControlling.hpp"
#include "Orvantis/Bluetooth/SystemControl.hpp"
#include "Platform/BluetoothCentral.hpp"
#include "Platform/SystemSleepMonitor.hpp"

namespace orvanta {

// Follows the signal strength of one chosen Bluetooth LE device and decides whether it is near or
// away: near, it wakes the display, resumes the media it paused and may unlock; away or lost, it
// pauses media and locks the screen. Also runs the device picker's scan. Main loop only.
class BluetoothWakeManager final : public BluetoothWakeManaging,
                                   public BluetoothProximityStatus,
                                   public BluetoothProximitySettings,
                                   public BluetoothDevicePicking,
                                   private platform::BluetoothCentralDelegate {
public:
    // The manager owns only the password manager. The other collaborators are kept as references
    // or a plain pointer, so they must outlive it.
    struct Collaborators {
        base::ControlTimeSource& clock;
        platform::BluetoothRadio& radio;
        SystemControl& system;
        std::unique_ptr<PasswordManager> passwordManager;
        ProximityMediaControlling& media;
        // Absent: sleep and wake are not followed.
        platform::SystemSleepMonitor* sleepMonitor = nullptr;
    };

    // A sample with this value carries no strength. It is dropped before the capping at 0, which
    // would otherwise turn it into the strongest signal there is.
    static constexpr std::int64_t noReading = 127;
    static constexpr std::int64_t thresholdRSSI = -95;
    static constexpr std::size_t latestN = 5;
    static constexpr double readInterval = 2.0;
    // Must stay longer than readInterval, or active mode would end at its first tick. With 10
    // against 2 seconds, a few reads may fail before the link is given up.
    static constexpr double readSilenceLimit = 10.0;
    // A connection attempt still under way after this many seconds is cancelled, so that a later
    // advertisement can start a new one.
    static constexpr double connectionLimit = 60.0;
    static constexpr double reconnectDelay = 1.0;
    static constexpr double wakeStepDelay = 1.0;
    static constexpr double wakeTickInterval = 1.0;
    static constexpr double lockScreenSettling = 0.65;
    static constexpr double recentInput = 3.0;
    static constexpr double unlockWatchStep = 0.05;
    static constexpr int unlockWatchChecks = 20;
    // Holds publications of the signal to about four a second, however fast samples arrive; the
    // near and away decision still uses every accepted sample.
    static constexpr double rssiPublishInterval = 0.25;
    static constexpr std::string_view exposureNotification = "FD6F";

    explicit BluetoothWakeManager(Collaborators collaborators);
    ~BluetoothWakeManager() override;
    BluetoothWakeManager(const BluetoothWakeManager&) = delete;
    BluetoothWakeManager& operator=(const BluetoothWakeManager&) = delete;

    // Published state, for the settings and the menu.
    const base::Published<bool>& isEnabledState() const { return isEnabled_; }
    base::Published<platform::BluetoothCentralState> bluetoothState{platform::BluetoothCentralState::unknown};
    base::Published<bool> isScanning{false};
    base::Published<std::vector<BLEDevice>> discoveredDevices{};
    // Not cleared by stopMonitoring(), so that switching on again resumes with the same device.
    base::Published<std::optional<BLEDevice>> monitoredDevice{};
    base::Published<bool> requiresDeviceReselection{false};
    // The smoothed strength, at most 0. It also returns to 0 when the signal is lost or monitoring
    // stops, so 0 does not by itself mean a strong signal.
    base::Published<std::int64_t> currentRSSI{0};
    // True from startMonitoring() on, before a sample has arrived; confirmedProximity_ tells
    // whether a strong one has backed it.
    base::Published<bool> presence{false};
    // Follows the read timer: true while readings are being asked for over the connection.
    base::Published<bool> isActiveMode{false};
    const base::Published<bool>& autoUnlockState() const { return autoUnlock_; }
    // Observers of the two switches that only the manager assigns.
    base::Subscription observeEnabled(boost::asio::any_io_executor executor,
                                      std::function<void(const bool&)> observer) override {
        return isEnabled_.subscribe(std::move(executor), std::move(observer));
    }
    base::Subscription observeAutoUnlock(boost::asio::any_io_executor executor,
                                         std::function<void(const bool&)> observer) override {
        return autoUnlock_.subscribe(std::move(executor), std::move(observer));
    }

    // BluetoothWakeManaging
    bool applyBluetoothConfiguration(const BluetoothWakeConfiguration& configuration) override;
    BluetoothWakeConfiguration makeConfiguration() const override;
    void recoverAfterSystemWake() override;
    UnlockPasswordEraser& passwordManager() override { return *passwordManager_; }
    bool isEnabled() const override { return isEnabled_.get(); }

    // BluetoothProximityStatus
    const std::optional<BLEDevice>& followedDevice() const override { return monitoredDevice.get(); }
    std::int64_t followedSignal() const override { return currentRSSI.get(); }
    bool isNear() const override { return presence.get(); }
    std::vector<base::Subscription> observeStatus(boost::asio::any_io_executor executor,
                                                  std::function<void()> changed) override;
    void setEnabled(bool enabled) override;

    PasswordManager& passwords() { return *passwordManager_; }

    // Settings (BluetoothProximitySettings).
    bool autoUnlock() const override { return autoUnlock_.get(); }
    void setAutoUnlock(bool value) override;
    // Passive mode takes its readings from advertisements: entering it drops the connection, and
    // leaving it lets the next advertisement connect again.
    void setPassiveMode(bool value) override;
    void setWakeOnProximity(bool value) override;
    Tuning tuning() const override;
    void setTuning(const Tuning& tuning) override;
    UnlockPasswordSetting& unlockPassword() override { return *passwordManager_; }
    // Values nearer 0 are stronger. This limit is compared with the single sample and is itself
    // included, so with -60 a sample of -60 counts as near and -61 does not.
    std::int64_t unlockRSSI = -60;
    // Compared with the smoothed value, which must fall below it: -80 is not yet weak, -81 is.
    // While it is lower than unlockRSSI, there is a band between the two in which the state does
    // not change.
    std::int64_t lockRSSI = -80;
    // Seconds the smoothed signal must stay below lockRSSI before the device counts as away; one
    // value at the limit or above calls the wait off.
    double proximityTimeout = 5;
    // Seconds without an accepted sample before the device counts as lost, whatever its last
    // strength was.
    double signalLostTimeout = 60;
    bool lockOnAway = true;
    bool pauseMediaOnLock = false;
    bool wakeOnProximity() const override { return wakeOnProximity_; }
    bool passiveMode() const override { return passiveMode_; }

    // Picker (BluetoothDevicePicking).
    void startDiscoveryScan() override;
    void stopDiscoveryScan() override;
    bool selectDevice(const base::Uuid& id) override;
    void forgetMonitoredDevice() override;
    platform::BluetoothCentralState radioState() const override { return bluetoothState.get(); }
    base::Subscription observeRadioState(
        boost::asio::any_io_executor executor,
        std::function<void(const platform::BluetoothCentralState&)> observer) override;
    base::Subscription observeScanning(boost::asio::any_io_executor executor,
                                       std::function<void(const bool&)> observer) override;
    const std::vector<BLEDevice>& foundDevices() const override { return discoveredDevices.get(); }
    base::Subscription observeFoundDevices(
        boost::asio::any_io_executor executor,
        std::function<void(const std::vector<BLEDevice>&)> observer) override;
    base::Subscription observeFollowedDevice(
        boost::asio::any_io_executor executor,
        std::function<void(const std::optional<BLEDevice>&)> observer) override;
    bool needsDeviceReselection() const override { return requiresDeviceReselection.get(); }
    base::Subscription observeReselection(boost::asio::any_io_executor executor,
                                          std::function<void(const bool&)> observer) override;
    base::Subscription observeFollowedSignal(boost::asio::any_io_executor executor,
                                             std::function<void(const std::int64_t&)> observer) override;
    base::Subscription observeNear(boost::asio::any_io_executor executor,
                                   std::function<void(const bool&)> observer) override;

    // Monitoring.
    void stopMonitoring();
    // Does nothing without a usable central or a remembered device; otherwise it starts monitoring
    // from a clean state.
    void resumeMonitoring();
    void startMonitoring(const base::Uuid& id);
    void updateScanning();

    // System events (also reached through the observers).
    void handleDisplaySleep();
    void handleDisplayWake();
    void handleSystemSleep();
    void handleSystemWake();
    void handleSessionResigned();
    void handleScreenSaverStarted() { screenSaverIsRunning_ = true; }
    void handleScreensaverEnded();
    void handleScreenUnlocked();

    // Proximity actions.
    bool isProximityActive() const;
    std::optional<BluetoothUnlockCoordinator::Screen> readUnlockScreen();
    // Escape into the login window's password field; the completion runs on the main loop with
    // whether it was posted (also when the manager is gone by then, with false).
    void clearPasswordField(std::function<void(bool)> completion);
    void cancelPendingUnlock();
    void handleDeviceNear();
    void handleDeviceAway(std::string_view reason);
    void pauseMediaForAway();
    void resumeMediaIfPaused();

    // Inspection for the settings and tests.
    bool confirmedProximity() const { return confirmedProximity_; }
    bool wasPlayingBeforeLock() const { return wasPlayingBeforeLock_; }
    bool unlockPendingAfterWake() const { return unlockPendingAfterWake_; }
    bool needsPasswordCleanup() const { return needsPasswordCleanup_; }
    bool systemSleep() const { return systemSleep_; }
    bool resumeMonitoringAfterReselection() const { return resumeMonitoringAfterReselection_; }
    bool isWakeTimerRunning() const { return wakeTimer_.isPending(); }
    bool isProximityTimerRunning() const { return proximityTimer_.isPending(); }
    bool isSignalTimerRunning() const { return signalTimer_.isPending(); }
    std::optional<base::Uuid> monitoredUUID() const { return monitoredUUID_; }
    BluetoothUnlockCoordinator& unlockCoordinator();

private:
    using Weak = std::weak_ptr<int>;

    // BluetoothCentralDelegate
    void centralStateChanged(platform::BluetoothCentralState state) override;
    void discovered(const platform::BluetoothAdvertisement& advertisement) override;
    void peripheralConnected(const base::Uuid& peripheral) override;
    void peripheralConnectFailed(const base::Uuid& peripheral) override;
    void peripheralDisconnected(const base::Uuid& peripheral) override;
    void rssiRead(const base::Uuid& peripheral, std::optional<std::int64_t> rssi) override;
    void servicesModified(const base::Uuid& peripheral) override;
    void deviceInformationRead(const base::Uuid& peripheral, const std::string& characteristic,
                               const std::string& value) override;

    platform::BluetoothCentral* ensureCentralManager();
    void isEnabledDidSet(bool oldValue);
    void handleRSSI(std::int64_t rssi);
    std::int64_t smoothedRSSI(std::int64_t raw);
    void restartSignalTimer();
    void readOrConnectMonitoredPeripheral();
    void activeModeTick();
    void leaveActiveMode();
    void proximityTimeoutFired();
    void signalLost();
    void publishCurrentRSSI(std::int64_t value);
    void setActiveMode(bool value);
    BluetoothRSSIPublisher<std::int64_t>& rssiPublisher();

    void recordPickerDiscovery(const base::Uuid& id, std::int64_t rssi, std::optional<std::string> name);
    void applyDiscoveryBatch(BluetoothDiscoveryUpdates::Batch samples);
    void removeExpiredDevices(const std::vector<base::Uuid>& ids);
    BluetoothDiscoveryExpiry& discoveryExpiry();
    BluetoothDiscoveryUpdates& discoveryUpdates();

    void armUnlockAfterWake();
    void finishSystemWake();
    void wakeTimerTick();
    void lockScreenForAway();
    void notePasswordFieldUncleared();
    bool isPauseCycleCurrent(const base::Uuid& cycle) const;
    bool canResumeMedia(const base::Uuid& cycle);
    void handlePauseReading(const base::Uuid& cycle, std::optional<std::optional<bool>> reading);
    void handlePauseSent(const base::Uuid& cycle, bool succeeded);
    void handleResumeSent(const base::Uuid& cycle, bool succeeded);
    void setupObservers();
    void later(double seconds, std::function<void()> action);

    base::ControlTimeSource& clock_;
    platform::BluetoothRadio& radio_;
    SystemControl& system_;
    std::unique_ptr<PasswordManager> passwordManager_;
    ProximityMediaControlling& media_;
    platform::SystemSleepMonitor* sleepMonitor_;

    base::Published<bool> isEnabled_{false};
    base::Published<bool> autoUnlock_{false};
    // The switch position last asked for while a device reselection was due.
    bool resumeMonitoringAfterReselection_ = false;
    bool wakeOnProximity_ = true;
    bool passiveMode_ = false;

    bool wasPlayingBeforeLock_ = false;
    bool isResumingMedia_ = false;
    // Replaced in stopMonitoring(), so an id taken before the stop no longer matches.
    base::Uuid mediaCycle_ = base::Uuid::random();
    base::Task unlockNotificationTask_;
    bool needsPasswordCleanup_ = false;
    bool displaySleep_ = false;
    bool systemSleep_ = false;
    bool screenSaverIsRunning_ = false;
    double lockScreenSettlesAt_ = 0;
    // Set by a sample at unlockRSSI or above; cleared when monitoring stops or the radio is no
    // longer on.
    bool confirmedProximity_ = false;
    // Used up by the next near sample. If the device already counted as near, that sample asks for
    // one unlock attempt; if it has just returned, the flag is only cleared and handleDeviceNear()
    // runs instead.
    bool unlockPendingAfterWake_ = false;

    // Null until ensureCentralManager() makes it, and it stays null while access is refused, so
    // code that uses it directly checks it first.
    std::unique_ptr<platform::BluetoothCentral> central_;
    // monitoredUUID_ is set as soon as following starts, this one only when the device is heard.
    // Connection calls go by this one, so monitoring does not connect to a device that has not
    // advertised yet.
    std::optional<base::Uuid> monitoredPeripheral_;
    std::optional<base::Uuid> monitoredUUID_;
    // At most latestN samples, each capped at 0, oldest first. Emptied when the device returns, so
    // readings from its absence do not weigh on the new state.
    std::deque<std::int64_t> latestRSSIs_;
    // Uptime of the last read over the connection: a wall-clock step cannot hold a dead link.
    double lastReadAt_ = 0;
    bool scanMode_ = false;
    // A scan was wanted while the radio was not on; centralStateChanged() makes up for it at
    // power-on.
    bool pendingScan_ = false;

    base::ActivityTimer wakeTimer_;
    base::ActivityTimer systemWakeWorkItem_;
    base::ActivityTimer proximityTimer_;
    base::ActivityTimer signalTimer_;
    // Its being pending doubles as the sign that connection reads work: discovered(),
    // updateScanning() and handleRSSI() all ask it. It must be cancelled before updateScanning()
    // is called to bring the scan back.
    base::ActivityTimer activeModeTimer_;
    base::ActivityTimer connectionTimer_;

    std::unique_ptr<BluetoothRSSIPublisher<std::int64_t>> rssiPublisher_;
    std::unique_ptr<BluetoothDiscoveryExpiry> discoveryExpiry_;
    std::unique_ptr<BluetoothDiscoveryUpdates> discoveryUpdates_;
    // Destroying it cancels a running attempt; the manager's destructor does so early, while the
    // members are still there.
    std::unique_ptr<BluetoothUnlockCoordinator> unlockCoordinator_;

    base::Subscription screenEvents_;
    base::Subscription sleepEvents_;
    // The number means nothing: work put off on the loop keeps a weak pointer to this and does
    // nothing once it has expired. Declared last, so it is the first member to be destroyed.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace orvanta

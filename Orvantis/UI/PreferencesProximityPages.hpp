#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvanta {

// The controls of the Bluetooth and keep-awake pages, as the window reports them.
enum class ProximityControl {
    bluetoothEnabled,
    wakeOnProximity,
    autoUnlock,
    lockOnAway,
    pauseMediaOnLock,
    passiveMode,
    proximityTimeout,
    signalLostTimeout,
    unlockThreshold,
    lockThreshold,
    bluetoothAdvanced,
    chooseBluetoothDevice,
    toggleBluetoothScan,
    selectBluetoothDevice,
    removeBluetoothDevice,
    closeBluetoothPicker,
    setUnlockPassword,
    deleteUnlockPassword,
    keepAwakeEnabled,
    preventScreenLock,
    preventScreenSaver,
    keepAwakeWithLidClosed,
    keepAwakeAutomatically,
    keepAwakeRetry,
};

// One row of the Bluetooth device picker.
struct PreferencesBluetoothDeviceRow {
    std::string id{};  // the device's identifier as text
    std::string name{};
    int signalLevel = 4;  // 0 excellent … 4 very weak
    std::string signalText{};
    std::string reading{};  // "-67 dBm"
    bool selected = false;

    bool operator==(const PreferencesBluetoothDeviceRow&) const = default;
};

// The Bluetooth page and its device picker, every text already in the interface language.
struct PreferencesBluetoothPage {
    // The proximity service exists; without it the page says so and offers nothing.
    bool available = false;
    bool enabled = false;
    // The device section shows: on, waiting for a device to be chosen again, or following one.
    bool featureActive = false;
    bool requiresDeviceReselection = false;
    std::string deviceName{};
    // The status line: the radio state in words, or presence with the reading beside it.
    std::string status{};
    std::string reading{};  // "-67 dBm" while a reading is shown, else empty
    // The waves of the link graphic are drawn live (blue).
    bool signalLive = false;
    // What a Linux user can do about a missing adapter or refused access; empty otherwise.
    std::string accessHint{};
    std::string deviceButtonTitle{};

    bool wakeOnProximity = true;
    bool autoUnlock = false;
    bool autoUnlockEnabled = false;
    bool lockOnAway = true;
    bool pauseMediaOnLock = false;
    bool passiveMode = false;
    std::int64_t proximityTimeout = 5;
    std::int64_t signalLostTimeout = 60;
    // Seconds and their shown text, in menu order.
    std::vector<std::pair<std::int64_t, std::string>> proximityOptions{};
    std::vector<std::pair<std::int64_t, std::string>> signalLostOptions{};
    std::int64_t unlockRSSI = -60;
    std::int64_t lockRSSI = -80;

    bool showsPasswordRow = false;
    bool hasPassword = false;
    // The last attempt to store the password failed for want of a keyring; empty otherwise.
    std::string passwordError{};
    bool advancedExpanded = false;

    bool pickerPresented = false;
    // False while the radio is absent, refused or off: no scan can run, and the status says why.
    bool scanAvailable = true;
    bool scanning = false;
    std::string scanStatus{};
    // Empty while no row is shown.
    std::string scanCount{};
    std::vector<PreferencesBluetoothDeviceRow> devices{};
    bool showsRemoveDevice = false;

    bool operator==(const PreferencesBluetoothPage&) const = default;
};

// The keep-awake page: what each switch shows and which status blocks stand under them.
struct PreferencesKeepAwakePage {
    enum class LidSubtitle { hint, active, none };
    enum class LidMark { spinner, approval, warning };

    bool available = false;
    bool busy = false;
    bool enabled = false;
    bool preventScreenLock = false;
    bool preventScreenSaver = false;
    bool lidClosed = false;
    bool automaticallyEnable = false;

    bool showsIdleFailure = false;
    // Under the idle-sleep failure: what the system said and what helps; empty when it said nothing.
    std::string idleFailureDetail{};
    bool showsSuspended = false;
    bool showsScreenFailure = false;
    LidSubtitle lidSubtitle = LidSubtitle::hint;
    bool showsLidStatus = false;
    LidMark lidMark = LidMark::warning;
    std::string lidStatus{};
    bool lidShowsRetry = false;
    // Where a button of the desktop would open nothing here: what to run to install or enable
    // the daemon, and the command itself (shown left to right, selectable). Empty otherwise.
    std::string daemonHint{};
    std::string daemonCommand{};

    bool operator==(const PreferencesKeepAwakePage&) const = default;
};

}  // namespace orvanta

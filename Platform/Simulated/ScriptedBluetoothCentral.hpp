/*
 * Splits a Bluetooth central into two halves that share plain fields. Calls from the code under
 * test only change flags, counters and the connection map; nothing completes by itself. The test
 * then calls the radio's side, which invokes the delegate directly, before the call returns. The
 * radio object makes the centrals and keeps a pointer to the latest, through which the test
 * reaches that second half.
 */
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/BluetoothCentral.hpp"

namespace platform {

// A radio a test scripts: it hands out one central whose calls are recorded, and lets the test
// speak for the radio (state changes, advertisements, connections, reads) through the delegate.
class ScriptedBluetoothRadio final : public BluetoothRadio {
public:
    class Central final : public BluetoothCentral {
    public:
        explicit Central(BluetoothCentralDelegate& delegate) : delegate(delegate) {}

        BluetoothCentralState state() const override { return currentState; }
        bool isScanning() const override { return scanning; }
        void scanForAllServices() override {
            // The counter goes up even when a scan is already running, so a test can spot
            // redundant starts.
            scanning = true;
            ++scanStarts;
        }
        void stopScan() override { scanning = false; }
        PeripheralConnectionState connectionState(const base::Uuid& peripheral) const override {
            auto found = connections.find(peripheral);
            // A peripheral that was never connected has no entry and counts as disconnected.
            return found == connections.end() ? PeripheralConnectionState::disconnected : found->second;
        }
        void connect(const base::Uuid& peripheral) override {
            // Stays `connecting` until the test calls `completeConnection` or the connection is
            // cancelled.
            connections[peripheral] = PeripheralConnectionState::connecting;
            ++connectCalls;
        }
        void cancelConnection(const base::Uuid& peripheral) override {
            // Takes effect at once and without a delegate call.
            connections[peripheral] = PeripheralConnectionState::disconnected;
            ++cancelCalls;
        }
        void readRSSI(const base::Uuid&) override { ++rssiReads; }
        bool readsSignalFromAdvertisements() const override { return signalFromAdvertisements; }
        void readDeviceInformation(const base::Uuid&) override { ++informationReads; }

        // The radio's side.
        void setState(BluetoothCentralState state) {
            // Stored before the delegate hears of it, so a delegate that asks `state()` from its
            // callback sees the new value.
            currentState = state;
            delegate.centralStateChanged(state);
        }
        void advertise(const base::Uuid& peripheral, std::int64_t rssi, std::optional<std::string> name = {},
                       std::vector<std::string> services = {}, std::optional<std::string> localName = {}) {
            // Delivered whether or not a scan is running; `scanning` isn't consulted.
            delegate.discovered(BluetoothAdvertisement{peripheral, std::move(name), std::move(localName),
                                                       std::move(services), rssi});
        }
        void completeConnection(const base::Uuid& peripheral) {
            // Updated first, so `connectionState` already says connected inside the callback. No
            // earlier `connect` is required.
            connections[peripheral] = PeripheralConnectionState::connected;
            delegate.peripheralConnected(peripheral);
        }
        void answerRead(const base::Uuid& peripheral, std::optional<std::int64_t> rssi) {
            // An empty `rssi` is passed on as it is, which lets a test play a read that brought no
            // value.
            delegate.rssiRead(peripheral, rssi);
        }

        // Held by reference, so the delegate must outlive any use of the radio's side.
        BluetoothCentralDelegate& delegate;
        BluetoothCentralState currentState = BluetoothCentralState::poweredOn;
        bool signalFromAdvertisements = false;
        bool scanning = false;
        int scanStarts = 0;
        int connectCalls = 0;
        int cancelCalls = 0;
        int rssiReads = 0;
        int informationReads = 0;
        std::map<base::Uuid, PeripheralConnectionState> connections;
    };

    BluetoothAuthorization authorization() const override { return authorizationAnswer; }
    std::unique_ptr<BluetoothCentral> makeCentral(BluetoothCentralDelegate& delegate) override {
        auto central = std::make_unique<Central>(delegate);
        // Set directly rather than through `setState`, so the delegate gets no callback while the
        // central is still being made.
        central->currentState = initialState;
        // Doesn't own the central: the pointer is usable only while the returned `unique_ptr`
        // keeps it alive, and the next `makeCentral` replaces it.
        last = central.get();
        ++made;
        return central;
    }

    BluetoothAuthorization authorizationAnswer = BluetoothAuthorization::allowedAlways;
    BluetoothCentralState initialState = BluetoothCentralState::poweredOn;
    // The central made last; owned by its owner.
    Central* last = nullptr;
    int made = 0;
};

}  // namespace platform

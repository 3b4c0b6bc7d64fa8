#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "Orvantis/App/ApplicationShell.hpp"

namespace fakes {

// A desktop that shows nothing and keeps every request, so a test answers alerts, picks menu
// actions and closes the pairing window as a user would.
class RecordingShell final : public orvanta::ApplicationShell {
public:
    void showAlert(Alert alert, std::function<void(std::size_t)> answered) override {
        alerts.push_back({std::move(alert), std::move(answered)});
    }
    void showStatusItem(StatusItem item) override { statusItems.push_back(std::move(item)); }
    void showPairingWindow(orvanta::PairingWindowSnapshot snapshot, PairingWindowIntents intents) override {
        pairingWindowShows.push_back(snapshot);
        pairingWindow.push_back(std::move(snapshot));
        pairingWindowClosers.push_back(intents.closed);
        pairingWindowIntents.push_back(std::move(intents));
    }
    void updatePairingWindow(orvanta::PairingWindowSnapshot snapshot) override {
        pairingWindow.push_back(std::move(snapshot));
    }
    void showRemotePin(std::optional<RemotePinPanel> panel, std::function<void()> dismissed) override {
        remotePins.push_back(std::move(panel));
        remotePinDismissed = std::move(dismissed);
    }
    void quit(int exitCode) override { quits.push_back(exitCode); }

    // Presses a button of the oldest open alert.
    void answer(std::size_t button) {
        auto open = std::move(alerts.front());
        alerts.erase(alerts.begin());
        open.second(button);
    }

    void closePairingWindow() { pairingWindowClosers.back()(); }

    std::vector<std::pair<Alert, std::function<void(std::size_t)>>> alerts;
    std::vector<StatusItem> statusItems;
    std::vector<orvanta::PairingWindowSnapshot> pairingWindowShows;
    // Every snapshot the pairing window was given, shows and updates alike, in order.
    std::vector<orvanta::PairingWindowSnapshot> pairingWindow;
    // The close report each show handed over; the user closes what the latest show put up.
    std::vector<std::function<void()>> pairingWindowClosers;
    // The user acts on what the latest show put up.
    std::vector<PairingWindowIntents> pairingWindowIntents;
    std::vector<int> quits;
    // Every TV-remote PIN panel shown (none: hidden), in order, and how the user closes it.
    std::vector<std::optional<RemotePinPanel>> remotePins;
    std::function<void()> remotePinDismissed;
};

}  // namespace fakes

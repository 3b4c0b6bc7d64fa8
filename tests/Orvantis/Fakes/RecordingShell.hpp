#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "Orvantis/UI/ApplicationShell.hpp"

namespace fakes {

// A desktop that shows nothing and keeps every request, so a test answers alerts, picks menu
// actions and closes the pairing window as a user would.
class RecordingShell final : public orvanta::ApplicationShell {
public:
    void showAlert(Alert alert, std::function<void(std::size_t)> answered) override {
        alerts.push_back({std::move(alert), std::move(answered)});
    }
    void showStatusMenu(orvanta::StatusMenuSnapshot snapshot, StatusMenuIntents intents) override {
        statusMenus.push_back(std::move(snapshot));
        statusMenuIntents.push_back(std::move(intents));
    }
    void updateStatusMenu(orvanta::StatusMenuSnapshot snapshot) override {
        statusMenus.push_back(std::move(snapshot));
    }
    void showPreferencesWindow(orvanta::PreferencesWindowSnapshot snapshot,
                               std::function<void(orvanta::PreferencesIntent)> intents,
                               std::optional<orvanta::WindowFrame> frame) override {
        preferencesWindowShows.push_back({snapshot, frame});
        preferencesWindow.push_back(std::move(snapshot));
        preferencesIntents.push_back(std::move(intents));
    }
    void updatePreferencesWindow(orvanta::PreferencesWindowSnapshot snapshot) override {
        preferencesWindow.push_back(std::move(snapshot));
    }
    void showPairingWindow(orvanta::PairingWindowSnapshot snapshot, PairingWindowIntents intents) override {
        pairingWindowShows.push_back(snapshot);
        pairingWindow.push_back(std::move(snapshot));
        pairingWindowClosers.push_back(intents.closed);
        pairingWindowIntents.push_back(std::move(intents));
    }
    void updatePairingWindow(orvanta::PairingWindowSnapshot snapshot) override {
        pairingWindow.push_back(std::move(snapshot));
    }
    void askForSecret(SecretRequest request,
                      std::function<void(std::optional<std::string>)> answered) override {
        secretRequests.push_back({std::move(request), std::move(answered)});
    }
    void quit(int exitCode) override { quits.push_back(exitCode); }

    // Answers the oldest open question for a secret.
    void answerSecret(std::optional<std::string> secret) {
        auto open = std::move(secretRequests.front());
        secretRequests.erase(secretRequests.begin());
        open.second(std::move(secret));
    }

    // Presses a button of the oldest open alert.
    void answer(std::size_t button) {
        auto open = std::move(alerts.front());
        alerts.erase(alerts.begin());
        open.second(button);
    }

    void closePairingWindow() { pairingWindowClosers.back()(); }

    std::vector<std::pair<Alert, std::function<void(std::size_t)>>> alerts;
    // Every menu the status item was given, the first show and the updates, in order.
    std::vector<orvanta::StatusMenuSnapshot> statusMenus;
    std::vector<StatusMenuIntents> statusMenuIntents;
    std::vector<std::pair<orvanta::PreferencesWindowSnapshot, std::optional<orvanta::WindowFrame>>>
        preferencesWindowShows;
    std::vector<orvanta::PreferencesWindowSnapshot> preferencesWindow;
    std::vector<std::function<void(orvanta::PreferencesIntent)>> preferencesIntents;
    std::vector<orvanta::PairingWindowSnapshot> pairingWindowShows;
    // Every snapshot the pairing window was given, shows and updates alike, in order.
    std::vector<orvanta::PairingWindowSnapshot> pairingWindow;
    // The close report each show handed over; the user closes what the latest show put up.
    std::vector<std::function<void()>> pairingWindowClosers;
    // The user acts on what the latest show put up.
    std::vector<PairingWindowIntents> pairingWindowIntents;
    std::vector<int> quits;
    std::vector<std::pair<SecretRequest, std::function<void(std::optional<std::string>)>>> secretRequests;
};

}  // namespace fakes

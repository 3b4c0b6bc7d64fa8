#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "Base/Bytes.hpp"
#include "Base/MainLoop.hpp"
#include "Base/Published.hpp"
#include "Orvantis/UI/PairingHub.hpp"
#include "Orvantis/UI/PairingSessionState.hpp"
#include "Orvantis/UI/PairingTexts.hpp"
#include "Orvantis/UI/PairingWindowSnapshot.hpp"

namespace orvanta {

// The status line on its own, so a countdown tick reaches the status card and nothing else.
class PairingStatusPresentation {
public:
    const PairingStatusSnapshot& snapshot() const { return snapshot_; }
    // Publishes only when the title or the icon differs; returns whether it did.
    bool update(std::string title, PairingStatusIconState iconState);
    std::size_t publications() const { return publications_; }

private:
    PairingStatusSnapshot snapshot_;
    std::size_t publications_ = 0;
};

// Mirrors the hub, the trust store's paired phones and the pairing session for the pairing window,
// and keeps its status line. Owns no pairing logic: apart from making sure a session runs when the
// window is shown, it changes neither the session nor the trust store. Lives on the main loop.
class PairingViewModel {
public:
    PairingViewModel(base::MainLoop& loop, PairingHub hub, PairingTexts texts = {},
                     std::function<PairingDate()> now = {});

    PairingViewModel(const PairingViewModel&) = delete;
    PairingViewModel& operator=(const PairingViewModel&) = delete;

    // Called after each change of a mirrored value or of the status line.
    std::function<void()> onChange;

    const std::optional<base::Bytes>& qrCodeImage() const { return qrCodeImage_; }
    bool isPaired() const { return isPaired_; }
    const std::vector<PairedDevice>& pairedDevices() const { return pairedDevices_; }
    bool isGenerating() const { return isGenerating_; }
    const PairingSessionState& sessionState() const { return sessionState_; }
    bool isBonjourDegraded() const { return isBonjourDegraded_; }
    const PairingStatusPresentation& statusPresentation() const { return statusPresentation_; }
    int remainingSeconds() const { return remainingSeconds_; }
    const PairingHub& hub() const { return hub_; }
    const PairingTexts& texts() const { return texts_; }

    // As the window is shown: makes sure a session runs and takes the coordinator's present values;
    // without a coordinator, says that the pairing service is stopped.
    void refresh();
    void applyCoordinatorState(const PairingBootstrapSessionState& state);
    void refreshStatus();
    // The interface language changed: every text is looked up again.
    void languageChanged(PairingTexts texts);
    // A new code is on its way: the old one and its countdown are dropped at once.
    void clearCode();

    // Whether `device` is the phone on the hub's current connection.
    bool isConnected(const PairedDevice& device) const;
    static std::string displayName(const PairedDevice& device);
    static std::string countdownText(int seconds);

    PairingWindowSnapshot windowSnapshot(const std::optional<PairedDevice>& pendingRemoval) const;

private:
    void bind(base::MainLoop& loop);
    void changed() const;
    void setQRCodeImage(const std::optional<base::Bytes>& bytes);
    ConnectionState connectionState() const;
    std::optional<std::string> currentDeviceName() const;
    PairingStatusIconState statusIconState() const;
    // The name of the paired phone `completedDeviceID_` names, empty when it is not (yet) among them.
    std::string completedDeviceName() const;

    PairingHub hub_;
    PairingTexts texts_;
    std::function<PairingDate()> now_;
    std::optional<base::Bytes> qrCodeImage_;
    bool isPaired_ = false;
    std::vector<PairedDevice> pairedDevices_;
    bool isGenerating_ = false;
    PairingSessionState sessionState_;
    // The phone the last completed session paired; its name reaches the trust store's list in its
    // own time, before or after the session completes.
    std::string completedDeviceID_;
    bool isBonjourDegraded_ = false;
    PairingStatusPresentation statusPresentation_;
    std::vector<base::Subscription> cancellables_;
    int remainingSeconds_ = 0;
};

}  // namespace orvanta

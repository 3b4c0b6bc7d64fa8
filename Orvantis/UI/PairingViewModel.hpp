#pragma once

#include <functional>
#include <vector>

#include "Base/MainLoop.hpp"
#include "Base/Published.hpp"
#include "Orvantis/Pairing/PairingBootstrapSessionCoordinator.hpp"
#include "Orvantis/UI/PairingWindowSnapshot.hpp"

namespace orvanta {

// Mirrors the pairing session for the pairing window: follows the coordinator's state, code and
// countdown and turns them into the snapshot the window draws. Owns no pairing logic; the window
// changes the session only through the coordinator. Lives on the main loop.
class PairingViewModel {
public:
    // `coordinator` may be absent when the pairing service never started; the window then shows
    // that it is not running.
    PairingViewModel(base::MainLoop& loop, PairingBootstrapSessionCoordinator* coordinator);

    PairingViewModel(const PairingViewModel&) = delete;
    PairingViewModel& operator=(const PairingViewModel&) = delete;

    // Called with each snapshot that differs from the one before.
    std::function<void(const PairingWindowSnapshot&)> onChange;

    const PairingWindowSnapshot& snapshot() const { return snapshot_; }
    PairingBootstrapSessionCoordinator* coordinator() const { return coordinator_; }

    // As the window is shown: makes sure a session runs and takes the coordinator's present values.
    void refresh();

    static PairingWindowSnapshot makeSnapshot(const PairingBootstrapSessionState& session,
                                              std::optional<base::Bytes> qrCodePNG, int remainingSeconds);
    static std::string formatCountdown(int seconds);

private:
    void update();

    PairingBootstrapSessionCoordinator* coordinator_;
    PairingWindowSnapshot snapshot_;
    std::vector<base::Subscription> cancellables_;
};

}  // namespace orvanta

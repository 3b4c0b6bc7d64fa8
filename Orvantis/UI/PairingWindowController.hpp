#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Base/MainLoop.hpp"
#include "Orvantis/UI/ApplicationShell.hpp"
#include "Orvantis/UI/PairingViewModel.hpp"

namespace orvanta {

// The one pairing window of the process, from the main loop's side: showing it makes sure a
// pairing session runs and hands the window every change; closing it ends the session, so a code
// can only be scanned while the window is open. It also holds the window's one piece of view
// state, the phone whose removal waits for the user's confirmation. The shell draws the window.
class PairingWindowController {
public:
    PairingWindowController(base::MainLoop& loop, ApplicationShell& shell, PairingHub hub,
                            PairingTexts texts = {}, std::function<PairingDate()> now = {});
    // A window over the pairing session alone, without the hub's list of phones.
    PairingWindowController(base::MainLoop& loop, ApplicationShell& shell, PairingCodeSession* coordinator);

    PairingWindowController(const PairingWindowController&) = delete;
    PairingWindowController& operator=(const PairingWindowController&) = delete;

    void showWindow();
    void windowWillClose();
    // A fresh session and code in place of the present one.
    void regenerate();
    // After a failure: a fresh session, without first dropping what is shown.
    void retry();
    void requestRemoval(const base::Uuid& device);
    void cancelRemoval();
    void confirmRemoval();
    void languageChanged(PairingTexts texts);

    bool isWindowOpen() const { return isOpen_; }
    const PairingViewModel& viewModel() const { return viewModel_; }
    const std::optional<PairedDevice>& devicePendingRemoval() const { return devicePendingRemoval_; }
    PairingWindowSnapshot snapshot() const { return viewModel_.windowSnapshot(devicePendingRemoval_); }

private:
    struct Lifetime {};

    ApplicationShell::PairingWindowIntents intents(std::uint64_t show);
    void redraw();
    void startNewSession();

    ApplicationShell& shell_;
    PairingViewModel viewModel_;
    std::optional<PairedDevice> devicePendingRemoval_;
    std::optional<PairingWindowSnapshot> drawn_;
    bool isOpen_ = false;
    std::uint64_t shows_ = 0;
    std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
};

}  // namespace orvanta

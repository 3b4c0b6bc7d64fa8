#pragma once

#include <cstdint>
#include <memory>

#include "Base/MainLoop.hpp"
#include "Orvantis/App/ApplicationShell.hpp"
#include "Orvantis/UI/PairingViewModel.hpp"

namespace orvanta {

// The one pairing window of the process, from the main loop's side: showing it makes sure a
// pairing session runs and hands the window every change of it; closing it ends the session, so a
// code can only be scanned while the window is open. The window itself is drawn by the shell and
// kept for the next show.
class PairingWindowController {
public:
    PairingWindowController(base::MainLoop& loop, ApplicationShell& shell,
                            PairingBootstrapSessionCoordinator* coordinator);

    PairingWindowController(const PairingWindowController&) = delete;
    PairingWindowController& operator=(const PairingWindowController&) = delete;

    void showWindow();
    void windowWillClose();

    bool isWindowOpen() const { return isOpen_; }
    const PairingViewModel& viewModel() const { return viewModel_; }

private:
    struct Lifetime {};

    ApplicationShell& shell_;
    PairingViewModel viewModel_;
    bool isOpen_ = false;
    std::uint64_t shows_ = 0;
    std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
};

}  // namespace orvanta

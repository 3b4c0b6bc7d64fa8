#include "Orvantis/UI/PairingWindowController.hpp"

namespace orvanta {

PairingWindowController::PairingWindowController(base::MainLoop& loop, ApplicationShell& shell,
                                                 PairingBootstrapSessionCoordinator* coordinator)
    : shell_(shell), viewModel_(loop, coordinator) {
    // A closed window is not redrawn; the next show brings the snapshot of that moment.
    viewModel_.onChange = [this](const PairingWindowSnapshot& snapshot) {
        if (isOpen_) shell_.updatePairingWindow(snapshot);
    };
}

void PairingWindowController::showWindow() {
    viewModel_.refresh();
    isOpen_ = true;
    // A close the user made before the window took this show is news from an older show: the
    // window the user sees next is this one, so its session stays.
    const auto show = ++shows_;
    const std::weak_ptr<Lifetime> weak = lifetime_;
    shell_.showPairingWindow(viewModel_.snapshot(), [weak, this, show] {
        if (!weak.expired() && show == shows_) windowWillClose();
    });
}

void PairingWindowController::windowWillClose() {
    if (!isOpen_) return;
    isOpen_ = false;
    if (auto* coordinator = viewModel_.coordinator()) coordinator->resetSessionToIdle();
}

}  // namespace orvanta

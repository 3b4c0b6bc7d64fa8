#include "Orvantis/UI/StatusBarController.hpp"

namespace orvanta {

StatusBarController::StatusBarController(AppController& controller, ApplicationShell& shell,
                                         PairingWindowController& pairingWindow, std::function<void()> reopen,
                                         std::function<void()> quit)
    : controller_(controller) {
    const std::weak_ptr<Lifetime> weak = lifetime_;
    shell.showStatusItem(ApplicationShell::StatusItem{
        .toolTip = "Orvanta",
        .actions = {{std::string(pairPhoneTitle),
                     [weak, &pairingWindow] {
                         if (!weak.expired()) pairingWindow.showWindow();
                     }}},
        .quitTitle = "Quit Orvanta",
        .activated = std::move(reopen),
        .quitRequested = std::move(quit),
    });
}

}  // namespace orvanta

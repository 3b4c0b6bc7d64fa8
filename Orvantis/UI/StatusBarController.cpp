#include "Orvantis/UI/StatusBarController.hpp"

namespace orvanta {

StatusBarController::StatusBarController(AppController& controller, ApplicationShell& shell,
                                         std::function<void()> reopen, std::function<void()> quit)
    : controller_(controller) {
    shell.showStatusItem(ApplicationShell::StatusItem{
        .toolTip = "Orvanta",
        .quitTitle = "Quit Orvanta",
        .activated = std::move(reopen),
        .quitRequested = std::move(quit),
    });
}

}  // namespace orvanta

#pragma once

#include <functional>

#include "Orvantis/Core/AppController.hpp"
#include "Orvantis/Core/ApplicationShell.hpp"

namespace orvanta {

// The application's item in the desktop's status area. Its full menu is not built yet; for now it
// offers quitting, and clicking it asks for the preferences window as reopening would.
class StatusBarController {
public:
    StatusBarController(AppController& controller, ApplicationShell& shell, std::function<void()> reopen,
                        std::function<void()> quit);

    AppController& controller() const { return controller_; }

private:
    AppController& controller_;
};

}  // namespace orvanta

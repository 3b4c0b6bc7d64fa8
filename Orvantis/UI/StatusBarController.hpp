#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "Orvantis/App/AppController.hpp"
#include "Orvantis/App/ApplicationShell.hpp"
#include "Orvantis/UI/PairingWindowController.hpp"

namespace orvanta {

// The application's item in the desktop's status area. Its full menu is not built yet; for now it
// offers pairing a phone and quitting, and clicking it asks for the preferences window as
// reopening would.
class StatusBarController {
public:
    static constexpr std::string_view pairPhoneTitle = "Pair a Phone…";

    StatusBarController(AppController& controller, ApplicationShell& shell,
                        PairingWindowController& pairingWindow, std::function<void()> reopen,
                        std::function<void()> quit);

    AppController& controller() const { return controller_; }

private:
    struct Lifetime {};

    AppController& controller_;
    std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
};

}  // namespace orvanta

#pragma once

#include "Base/MainLoop.hpp"
#include "Base/Published.hpp"
#include "Orvantis/AppleTV/AppleTVRemoteService.hpp"
#include "Orvantis/UI/ApplicationShell.hpp"

namespace orvanta {

// Shows the TV remote's pairing PIN while the service publishes a window, and hides it when the
// window ends. Closing the panel cancels the pairing.
class AppleTVPinPresenter {
public:
    AppleTVPinPresenter(base::MainLoop& loop, ApplicationShell& shell, AppleTVRemoteService& service);

private:
    void render(const std::optional<tarnwick::RemotePairingWindow>& window);

    ApplicationShell& shell_;
    AppleTVRemoteService& service_;
    std::optional<base::Uuid> shown_;
    base::Subscription subscription_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvanta

/*
 * Follows the pairing window published by the service and opens or closes the shell's PIN panel
 * only when the window's id changes.
 */
#include "Orvantis/UI/AppleTVPinPresenter.hpp"

namespace orvanta {

AppleTVPinPresenter::AppleTVPinPresenter(base::MainLoop& loop, ApplicationShell& shell,
                                         AppleTVRemoteService& service)
    : shell_(shell), service_(service) {
    subscription_ = service.pairing.subscribe(
        loop.executor(),
        [this](const std::optional<tarnwick::RemotePairingWindow>& window) { render(window); });
}

void AppleTVPinPresenter::render(const std::optional<tarnwick::RemotePairingWindow>& window) {
    const std::optional<base::Uuid> id = window ? std::optional(window->id) : std::nullopt;
    if (id == shown_) return;
    shown_ = id;
    if (!window) {
        shell_.showRemotePin(std::nullopt, {});
        return;
    }
    ApplicationShell::RemotePinPanel panel{
        "Pair TV remote",
        window->pin,
        "Enter this code in the TV remote on your phone. It is valid for two minutes.",
    };
    // The closure is handed to the shell and could outlive this presenter.
    std::weak_ptr<bool> alive = alive_;
    shell_.showRemotePin(std::move(panel), [this, alive] {
        if (alive.expired()) return;
        // Cleared before the cancel, so an empty window published afterwards compares equal in
        // render and does not hide the panel again.
        shown_.reset();
        service_.cancelPairing();
    });
}

}  // namespace orvanta

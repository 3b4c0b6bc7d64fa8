/*
 * Collects pointers to the application's published values and a removal callback holding `app` by
 * reference, so the hub must not outlive `app`; without a pairing manager the device list is null.
 */
#include "Orvantis/UI/PairingHub.hpp"

#include "Orvantis/App/AppController.hpp"

namespace orvanta {

PairingHub PairingHub::of(AppController& app) {
    auto* manager = app.pairingManager();
    return PairingHub{
        .isPaired = &app.isPaired,
        .connectionState = &app.connectionState,
        .currentDeviceName = &app.currentDeviceName,
        .pairedDevices = manager ? &manager->pairedDevices : nullptr,
        .coordinator = app.pairingBootstrapSessionCoordinator(),
        .removePairedDevice = [&app](const PairedDevice& device) { app.removePairedDevice(device); },
    };
}

}  // namespace orvanta

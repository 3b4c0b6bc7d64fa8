#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Orvantis/Fakes/FakePairingService.hpp"
#include "Orvantis/Fakes/RecordingQRCodeRenderer.hpp"
#include "Orvantis/Pairing/PairingBootstrapSessionCoordinator.hpp"
#include "PairingManagerFixture.hpp"

namespace pairingtest {

// The coordinator over a real trust store, a scripted service and a renderer the test finishes.
struct CoordinatorFixture : PairingManagerFixture {
    ::fakes::FakePairingService service{v.loop};
    ::fakes::RecordingQRCodeRenderer* renderer = nullptr;
    std::unique_ptr<orvanta::PairingBootstrapSessionCoordinator> coordinator;

    CoordinatorFixture() {
        markTrustCurrent();
        relaunch();
    }

    // A launch over whatever is stored, with a coordinator for the new trust store.
    void relaunch() {
        coordinator.reset();
        launch();
        auto owned = std::make_unique<::fakes::RecordingQRCodeRenderer>();
        renderer = owned.get();
        coordinator = std::make_unique<orvanta::PairingBootstrapSessionCoordinator>(
            *manager, service, v.clock, std::move(owned));
    }

    const orvanta::PairingBootstrapSessionState& state() const { return coordinator->state.get(); }
    std::string sessionID() const {
        return coordinator->material() ? coordinator->material()->sessionID : "";
    }

    // Starts a session and shows its code.
    void showCode() {
        coordinator->startSession();
        v.advance(0.1);
        ASSERT_FALSE(renderer->requests.empty());
        renderer->finishLast();
        ASSERT_EQ(state().kind, orvanta::PairingBootstrapSessionState::Kind::ready);
    }

    void provisionPhone(const std::string& device = phone) {
        ASSERT_TRUE(
            manager->provisionControlCredential(transaction, sessionID(), device, "Phone", std::nullopt));
        service.onPairingProvisioned(device);
    }
};

}  // namespace pairingtest

/*
 * Stands in for the pairing service with state the test sets directly. Status and endpoints are
 * returned as they stand, while advertisement changes, reloads and readiness waits are logged or
 * counted. Assigning `status` is silent; publish() is the path that also tells the listener.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Base/Task.hpp"
#include "Orvantis/Pairing/PairingServiceControlling.hpp"

namespace fakes {

// A Secure Control service whose readiness a test scripts: it becomes ready (or fails) after
// `readyDelay` seconds of virtual time.
class FakePairingService final : public orvanta::PairingServiceControlling {
public:
    explicit FakePairingService(base::MainLoop& loop) : loop_(loop) {}

    orvanta::SecureControlServiceStatus serviceStatus() const override { return status; }
    std::vector<orvanta::PairingEndpoint> currentPairingEndpoints() override { return endpoints; }
    void setPairingAdvertisement(bool enabled, std::optional<std::string> generation) override {
        advertisements.emplace_back(enabled, std::move(generation));
    }
    base::Awaitable<void> reloadCredentials() override {
        ++reloads;
        co_return;
    }
    base::Awaitable<std::expected<void, orvanta::PairingServiceReadinessError>> waitUntilReady() override {
        ++readinessWaits;
        co_await base::sleepFor(loop_, readyDelay);
        // Read after the delay, so a test can still set or clear the error while a wait is
        // pending.
        if (readinessError) co_return std::unexpected(*readinessError);
        co_return std::expected<void, orvanta::PairingServiceReadinessError>{};
    }

    // What the server would do on a status change.
    void publish(orvanta::SecureControlServiceStatus next) {
        // Stored before the callback, so a listener that asks serviceStatus() from inside it sees
        // the new status.
        status = std::move(next);
        if (onPairingServiceStatusChange) onPairingServiceStatusChange(status);
    }

    orvanta::SecureControlServiceStatus status{orvanta::SecureControlSocketState::ready(50505),
                                               orvanta::SecureControlBonjourState::registering(std::nullopt)};
    std::vector<orvanta::PairingEndpoint> endpoints{{"192.168.1.20", 50505}};
    std::optional<orvanta::PairingServiceReadinessError> readinessError;
    double readyDelay = 0.05;
    std::vector<std::pair<bool, std::optional<std::string>>> advertisements;
    int reloads = 0;
    int readinessWaits = 0;

private:
    // Held by reference: the loop must outlive this object.
    base::MainLoop& loop_;
};

}  // namespace fakes

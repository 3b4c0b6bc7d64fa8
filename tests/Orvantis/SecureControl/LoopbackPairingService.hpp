/*
 * Adapts a server to the interface that pairing code drives, and a pairing manager to the lookup
 * of paired phones. Both adapters hold a bare reference and no state of their own, so each answer
 * reflects the server or manager at the time of the call, and both of those must outlive their
 * adapter.
 */
#pragma once

#include "Orvantis/Pairing/PairedDeviceLookup.hpp"
#include "Orvantis/Pairing/PairingManager.hpp"
#include "Orvantis/Pairing/PairingServiceControlling.hpp"
#include "Orvantis/SecureControl/SecureControlServer.hpp"

namespace testsupport {

// The server as the pairing coordinator drives it, with the loopback address as the one endpoint.
class LoopbackPairingService final : public orvanta::PairingServiceControlling {
public:
    explicit LoopbackPairingService(orvanta::SecureControlServer& server) : server_(server) {}
    orvanta::SecureControlServiceStatus serviceStatus() const override { return server_.serviceStatus(); }
    std::vector<orvanta::PairingEndpoint> currentPairingEndpoints() override {
        const auto& socket = server_.serviceStatus().socket;
        if (socket.kind != orvanta::SecureControlSocketState::Kind::ready || socket.port == 0) return {};
        return {orvanta::PairingEndpoint{"127.0.0.1", socket.port}};
    }
    void setPairingAdvertisement(bool enabled, std::optional<std::string> generation) override {
        server_.setPairingAdvertisement(enabled, std::move(generation));
    }
    base::Awaitable<void> reloadCredentials() override { return server_.reloadCredentials(); }
    // The server's error may lack a specific readiness reason; the caller is then told
    // socketUnavailable, so a failure still carries a reason.
    base::Awaitable<std::expected<void, orvanta::PairingServiceReadinessError>> waitUntilReady() override {
        auto ready = co_await server_.waitUntilReady();
        if (ready) co_return std::expected<void, orvanta::PairingServiceReadinessError>{};
        co_return std::unexpected(
            ready.error().error.value_or(orvanta::PairingServiceReadinessError::socketUnavailable));
    }

private:
    orvanta::SecureControlServer& server_;
};

// Paired phones as the trust store knows them.
class TrustStoreLookup final : public orvanta::PairedDeviceLookup {
public:
    explicit TrustStoreLookup(const orvanta::PairingManager& pairing) : pairing_(pairing) {}
    bool hasPairedDevice(std::string_view deviceID) const override {
        return pairing_.pairedDeviceForID(deviceID).has_value();
    }

private:
    const orvanta::PairingManager& pairing_;
};

}  // namespace testsupport

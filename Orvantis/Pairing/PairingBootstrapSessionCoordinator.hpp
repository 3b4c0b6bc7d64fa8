#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/ActivityTimer.hpp"
#include "Base/Bytes.hpp"
#include "Base/ControlTimeSource.hpp"
#include "Base/Published.hpp"
#include "Base/Task.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/Core/PairingSessionResetter.hpp"
#include "Orvantis/Pairing/PairingBootstrapSessionProviding.hpp"
#include "Orvantis/Pairing/PairingBootstrapSessionState.hpp"
#include "Orvantis/Pairing/PairingCodeSession.hpp"
#include "Orvantis/Pairing/PairingQRCodeRendering.hpp"
#include "Orvantis/Pairing/PairingServiceControlling.hpp"

namespace orvanta {

// Runs the one QR pairing session: makes and activates the session in the trust store, has the
// service advertise it and become ready, shows the code with a countdown, follows the phone until
// it commits its credential, and recovers the code when the socket comes back. Every step that
// finishes later checks that its generation and session are still current, so late results of a
// session that was reset or replaced change nothing. Lives on the main loop.
class PairingBootstrapSessionCoordinator final : public PairingSessionResetter, public PairingCodeSession {
public:
    static constexpr double sessionLifetime = 600;
    static constexpr double provisioningTimeoutSeconds = 60;

    PairingBootstrapSessionCoordinator(PairingBootstrapSessionProviding& pairingSessions,
                                       PairingServiceControlling& secureControlService,
                                       base::ControlTimeSource& timeSource,
                                       std::unique_ptr<PairingQRCodeRendering> renderer);
    ~PairingBootstrapSessionCoordinator() override;

    PairingBootstrapSessionCoordinator(const PairingBootstrapSessionCoordinator&) = delete;
    PairingBootstrapSessionCoordinator& operator=(const PairingBootstrapSessionCoordinator&) = delete;

    base::Published<PairingBootstrapSessionState> state{PairingBootstrapSessionState::idle()};
    base::Published<std::optional<base::Bytes>> qrCodeImageData;
    base::Published<int> remainingSeconds{0};
    base::Published<bool> isBonjourDegraded{false};
    std::function<void(const std::string& deviceID)> onProvisioned;

    void startSession() override;
    void ensureSession() override;
    void resetSession(PairingBootstrapSessionState target);
    void resetSessionToIdle() override { resetSession(PairingBootstrapSessionState::idle()); }

    // PairingCodeSession
    const PairingBootstrapSessionState& sessionState() const override { return state.get(); }
    base::Subscription observeSessionState(
        boost::asio::any_io_executor executor,
        std::function<void(const PairingBootstrapSessionState&)> observer) override {
        return state.subscribe(std::move(executor), std::move(observer));
    }
    const std::optional<base::Bytes>& codeImage() const override { return qrCodeImageData.get(); }
    base::Subscription observeCodeImage(
        boost::asio::any_io_executor executor,
        std::function<void(const std::optional<base::Bytes>&)> observer) override {
        return qrCodeImageData.subscribe(std::move(executor), std::move(observer));
    }
    int secondsLeft() const override { return remainingSeconds.get(); }
    base::Subscription observeSecondsLeft(boost::asio::any_io_executor executor,
                                          std::function<void(const int&)> observer) override {
        return remainingSeconds.subscribe(std::move(executor), std::move(observer));
    }
    base::Subscription observeBonjourDegraded(boost::asio::any_io_executor executor,
                                              std::function<void(const bool&)> observer) override {
        return isBonjourDegraded.subscribe(std::move(executor), std::move(observer));
    }

    const std::optional<PairingBootstrapSessionMaterial>& material() const { return material_; }

private:
    struct Lifetime {};
    using Weak = std::weak_ptr<Lifetime>;

    PairingDate now() const;
    bool holds(const base::Uuid& generation) const { return preparationGeneration_ == generation; }
    bool isLive(const std::string& sessionID) const { return material_ && material_->sessionID == sessionID; }
    // After the service answered on its readiness: the addresses to show, or none when the session
    // failed (it has then been reset) or is no longer this one.
    std::optional<std::vector<PairingEndpoint>> endpointsOnceReady(
        const std::expected<void, PairingServiceReadinessError>& ready, const std::string& sessionID);
    void publishPairingPayload(const std::vector<PairingEndpoint>& endpoints);
    void finishRendering(std::uint64_t token, const base::Uuid& generation, const std::string& sessionID,
                         std::optional<base::Bytes> png);
    void startCountdown(const std::string& sessionID);
    void startServiceRecovery(const std::string& sessionID);
    void updateBonjourDegraded(const SecureControlBonjourState& bonjour, const std::string& sessionID);
    bool isCurrentSessionCandidate(const std::string& deviceID) const;

    void serviceStatusChanged(const SecureControlServiceStatus& status);
    void provisioned(const std::string& deviceID);
    void candidateDiscarded(const std::string& sessionID);
    void transactionFinalized(const std::string& deviceID);

    static base::Awaitable<void> prepareSession(Weak lifetime, PairingBootstrapSessionCoordinator* self,
                                                base::Uuid generation);
    static base::Awaitable<void> countdown(Weak lifetime, PairingBootstrapSessionCoordinator* self,
                                           std::string sessionID);
    static base::Awaitable<void> recoverService(Weak lifetime, PairingBootstrapSessionCoordinator* self,
                                                base::Uuid generation, std::string sessionID);

    PairingBootstrapSessionProviding& pairingSessions_;
    PairingServiceControlling& secureControlService_;
    base::ControlTimeSource& timeSource_;
    std::unique_ptr<PairingQRCodeRendering> renderer_;
    base::ActivityTimer provisioningTimeout_;
    std::optional<PairingBootstrapSessionMaterial> material_;
    std::vector<PairingEndpoint> renderedEndpoints_;
    base::Task preparationTask_;
    // The rendering under way, if any; a result carrying another token was cancelled.
    std::optional<std::uint64_t> qrRendering_;
    std::uint64_t nextRenderingToken_ = 1;
    base::Task countdownTask_;
    base::Task serviceRecoveryTask_;
    base::Uuid preparationGeneration_ = base::Uuid::random();
    std::optional<std::string> provisionedDeviceID_;
    bool hadReadySocket_ = false;
    std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
};

}  // namespace orvanta

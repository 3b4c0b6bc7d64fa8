#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/ControlTimeSource.hpp"
#include "Base/OneShotSignal.hpp"
#include "Base/Task.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/SecureControl/ConnectionEventRecorder.hpp"
#include "Orvantis/SecureControl/PairingServiceReadinessError.hpp"
#include "Orvantis/SecureControl/SecureControlError.hpp"
#include "Orvantis/SecureControl/SecureControlListenerCredentials.hpp"
#include "Orvantis/SecureControl/SecureControlServerConfiguration.hpp"
#include "Orvantis/SecureControl/SecureControlServiceStatus.hpp"
#include "Platform/BonjourPublisher.hpp"
#include "Platform/Environment.hpp"
#include "Platform/SecureTransport.hpp"
#include "Platform/UserDefaults.hpp"

namespace orvanta {

// The phone-facing server: one TLS-PSK WebSocket listener, advertised by Bonjour, restarted after
// failures and rebuilt when the identity table changes. Confined to the main loop; transport and
// publisher callbacks hop there and are checked against the live listener before they act.
class SecureControlServer {
public:
    static constexpr std::string_view subprotocol = "quillon.control.v2";
    static constexpr std::string_view serviceType = "_orvanta._tcp";
    static constexpr std::size_t maximumMessageSize = 262144;

    // Why `waitUntilReady` gave up; no error means the caller itself was cancelled.
    struct ReadinessFailure {
        std::optional<PairingServiceReadinessError> error;
    };
    using Readiness = std::expected<void, ReadinessFailure>;

    struct Collaborators {
        SecureControlListenerCredentials credentials;
        platform::SecureTransport& transport;
        platform::BonjourPublisher& bonjour;
        std::shared_ptr<platform::UserDefaults> defaults;
        const platform::Environment& environment;
        base::ControlTimeSource& timeSource;
        SecureControlServerConfiguration configuration =
            SecureControlServerConfiguration::defaultConfiguration();
        std::shared_ptr<base::ControlJitterSource> jitterSource = nullptr;
        std::shared_ptr<ConnectionEventRecorder> eventRecorder = nullptr;
    };

    explicit SecureControlServer(Collaborators collaborators);
    ~SecureControlServer();
    SecureControlServer(const SecureControlServer&) = delete;
    SecureControlServer& operator=(const SecureControlServer&) = delete;

    std::function<void(std::uint16_t port)> onListenerReady;
    std::function<void(const SecureControlServiceStatus&)> onServiceStatusChange;

    void start();
    void stop();
    base::Awaitable<Readiness> waitUntilReady();
    base::Awaitable<void> reloadCredentials();
    // Returns the pending rebuild's signal (a new rebuild when none is pending).
    std::shared_ptr<base::OneShotSignal> requestListenerRebuild();
    void setPairingAdvertisement(bool enabled, std::optional<std::string> generation);

    const SecureControlServiceStatus& serviceStatus() const { return serviceStatus_; }
    std::optional<std::uint16_t> rememberedDynamicPort() const { return rememberedDynamicPort_; }
    int restartAttempt() const { return restartAttempt_; }
    bool hasListener() const { return listener_ != nullptr; }
    bool isRebuildPending() const { return rebuildSignal_ != nullptr; }
    int credentialConfigurationRevision() const { return credentialConfigurationRevision_; }
    int installedCredentialConfigurationRevision() const { return installedCredentialConfigurationRevision_; }
    bool lastFailureWasBonjourAuthorization() const { return lastFailureWasBonjourAuthorization_; }
    const ConnectionEventRecorder& eventRecorder() const { return *eventRecorder_; }

    // The credential-set hook: counts the change, then rebuilds without waiting.
    void noteCredentialSetChanged();

    static std::map<std::string, std::string> bonjourTXTRecord(const std::string& deviceID,
                                                               bool pairingEnabled,
                                                               const std::optional<std::string>& generation);
    static platform::ListenerParameters makeListenerParameters(
        std::vector<platform::TlsPskIdentity> identities);
    static std::optional<std::string> selectSubprotocol(const std::vector<std::string>& offered);
    static std::string rememberedPortDefaultsKey(const platform::Environment& environment);
    static std::string errorCategory(const platform::TransportError& error);
    static std::string errorCategory(const SecureControlError& error);
    static bool isLocalNetworkPermissionRefusal(const platform::TransportError& error);

private:
    using Life = std::weak_ptr<int>;

    // Returns false only when the listener could not be created.
    bool buildListener(bool force);
    void handleListenerState(const std::shared_ptr<platform::TransportListener>& listener,
                             const platform::ListenerState& state, bool builtOnRememberedPort);
    void handleServiceRegistrationChange(std::uint64_t registrationID,
                                         const platform::BonjourRegistrationChange& change);
    void scheduleRestart(double minimumDelay);
    base::Awaitable<void> restartAfter(double delay, Life life);
    base::Awaitable<void> runRebuild(base::Uuid id, std::shared_ptr<base::OneShotSignal> signal, Life life);
    base::Awaitable<bool> tearDownForRebuild(Life life);
    void updateServiceStatus(std::optional<SecureControlSocketState> socket,
                             std::optional<SecureControlBonjourState> bonjour);
    void detachListener(const std::shared_ptr<platform::TransportListener>& listener, bool keepStateHandler);
    void publishService(std::uint16_t port);
    platform::BonjourService makeService(std::uint16_t port) const;
    SecureControlBonjourState buildingBonjourState() const;
    void rememberPort(std::uint16_t port);
    void forgetRememberedPort();
    std::optional<std::uint16_t> loadRememberedPort() const;

    SecureControlListenerCredentials credentials_;
    platform::SecureTransport& transport_;
    platform::BonjourPublisher& bonjour_;
    std::shared_ptr<platform::UserDefaults> defaults_;
    const platform::Environment& environment_;
    base::ControlTimeSource& timeSource_;
    SecureControlServerConfiguration configuration_;
    std::shared_ptr<base::ControlJitterSource> jitterSource_;
    std::shared_ptr<ConnectionEventRecorder> eventRecorder_;

    SecureControlServiceStatus serviceStatus_{SecureControlSocketState::stopped(),
                                              SecureControlBonjourState::unavailable()};
    std::shared_ptr<platform::TransportListener> listener_;
    std::unique_ptr<platform::BonjourRegistration> registration_;
    std::uint64_t registrationID_ = 0;
    std::optional<std::uint16_t> rememberedDynamicPort_;
    base::Task rebuildTask_;
    std::shared_ptr<base::OneShotSignal> rebuildSignal_;
    std::optional<base::Uuid> rebuildID_;
    int credentialConfigurationRevision_ = 0;
    int installedCredentialConfigurationRevision_ = 0;
    bool wantsRunning_ = false;
    base::Task restartTask_;
    int restartAttempt_ = 0;
    bool pairingAdvertisementEnabled_ = false;
    std::optional<std::string> pairingGeneration_;
    bool lastFailureWasBonjourAuthorization_ = false;

    // Callbacks hop to the main loop holding this weakly; they do nothing once the server is gone.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace orvanta

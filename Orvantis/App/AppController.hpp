#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/ControlTimeSource.hpp"
#include "Base/Published.hpp"
#include "Base/Task.hpp"
#include "Orvantis/App/AppServiceFactory.hpp"
#include "Orvantis/App/PointerMotionGate.hpp"
#include "Orvantis/Commands/InboundCommandPipeline.hpp"
#include "Orvantis/Core/ConnectionState.hpp"
#include "Orvantis/UI/PairingHub.hpp"
#include "Orvantis/UI/StatusBarHub.hpp"
#include "Platform/SystemSleepMonitor.hpp"

namespace orvanta {

// Owns every long-lived service for the life of the process: creates them in a fixed order,
// hands each its collaborators and hooks, mirrors the phone connection and pairing state for the
// menu bar, and follows the remote-control switch, system sleep and wake, pairing resets and
// termination. Lives on the main loop; hooks hold it weakly so that no service keeps it alive.
class AppController : public StatusBarHub {
public:
    static constexpr double restartDelayAfterReset = 0.5;
    // The longest the computer's sleep waits for the phones' teardown; logind's own limit is
    // usually 5 s.
    static constexpr double sleepTeardownLimitSeconds = 3;

    AppController(AppServiceFactory& factory, platform::SystemSleepMonitor& sleepMonitor,
                  base::ControlTimeSource& timeSource);
    ~AppController();
    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    // Once, at launch: creates and wires the services and starts what runs from the start.
    void initialize();
    // Once, at termination. Services stay referenced but stopped; nothing restarts afterwards, and
    // nothing a phone sends reaches them any more.
    void shutdown();

    // Forgets every pairing and restarts the phone-facing services shortly after. The completion
    // learns whether the trust store ended up empty and usable; it is not called when the
    // controller is gone or shut down by then.
    void resetPairing(std::function<void(PairingResetResult)> completion = nullptr) override;
    // Forgets one phone and closes its connections at once.
    void removePairedDevice(const PairedDevice& device);
    void stopRemoteSessions();
    void handleSystemWillSleep();
    void handleSystemDidWake();
    // What the pairing window reads of the hub and may ask of it.
    PairingHub pairingHub();

    // Present once `initialize` has run.
    ConfigurationManager* configurationManager() const override { return configurationManager_.get(); }
    PairingManager* pairingManager() const { return pairingManager_.get(); }
    CommunicationManaging* communicationManager() const override { return communicationManager_.get(); }
    PairingBootstrapSessionCoordinator* pairingBootstrapSessionCoordinator() const {
        return pairingBootstrapSessionCoordinator_.get();
    }
    KeepAwakeManaging* keepAwakeManager() const { return keepAwakeManager_.get(); }
    CommandControlling* commandController() const { return commandController_.get(); }
    PointerControlling* pointerController() const { return pointerController_.get(); }
    VoiceInputControlling* voiceInputController() const { return voiceInputController_.get(); }
    BluetoothWakeManaging* bluetoothWakeManager() const override { return bluetoothWakeManager_.get(); }
    AppleTVRemoteServing* appleTVRemoteService() const { return appleTVRemoteService_.get(); }
    InboundCommandPipeline* commandPipeline() const { return pipeline_.get(); }
    base::ControlTimeSource& timeSource() const { return timeSource_; }
    bool isWakeRecoveryRunning() const { return wakeRecoveryTask_.isRunning(); }

private:
    struct Lifetime {};
    using Weak = std::weak_ptr<Lifetime>;

    void setupServices();
    void setupBindings();
    void observeSystemSleep();
    void syncBluetoothConfiguration();
    bool remoteControlEnabled() const;
    // Lets go of held keys and ends pointer and voice sessions of every connection.
    void endRemoteSessions();
    void applyConnectionState(ConnectionState state);
    void applyRemoteControlEnabled(bool enabled);
    void restartServicesAfterReset(const std::function<void(PairingResetResult)>& completion);
    static base::Awaitable<bool> prepareKeepAwakeForSleep(Weak lifetime, AppController* self);
    static base::Awaitable<void> recoverAfterWake(Weak lifetime, AppController* self);

    AppServiceFactory& factory_;
    platform::SystemSleepMonitor& sleepMonitor_;
    base::ControlTimeSource& timeSource_;

    std::unique_ptr<ConfigurationManager> configurationManager_;
    std::unique_ptr<PairingManager> pairingManager_;
    std::unique_ptr<CommunicationManaging> communicationManager_;
    std::unique_ptr<PairingBootstrapSessionCoordinator> pairingBootstrapSessionCoordinator_;
    std::unique_ptr<KeepAwakeManaging> keepAwakeManager_;
    std::unique_ptr<KeepAwakeCommandHandler> keepAwakeCommandHandler_;
    std::unique_ptr<CommandControlling> commandController_;
    std::unique_ptr<PointerControlling> pointerController_;
    std::unique_ptr<VoiceInputControlling> voiceInputController_;
    std::unique_ptr<BluetoothWakeManaging> bluetoothWakeManager_;
    std::unique_ptr<AppleTVRemoteServing> appleTVRemoteService_;
    std::shared_ptr<InboundCommandPipeline> pipeline_;
    std::unique_ptr<PointerMotionGate> pointerMotionGate_;

    std::vector<base::Subscription> cancellables_;
    std::optional<bool> appliedRemoteControlEnabled_;
    base::Task wakeRecoveryTask_;
    base::Task sleepTeardownLimitTask_;
    bool isShutDown_ = false;
    base::Logger log_{"org.velmark.orvanta", "app"};
    std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
};

}  // namespace orvanta

#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Base/ActivityTimer.hpp"
#include "Base/ControlTimeSource.hpp"
#include "Base/Log.hpp"
#include "Base/OneShotSignal.hpp"
#include "Base/Published.hpp"
#include "Base/Task.hpp"
#include "Orvantis/AppleTV/AppleTVMediaClickSequence.hpp"
#include "Orvantis/AppleTV/AppleTVRemoteCommandHandling.hpp"
#include "Orvantis/AppleTV/AppleTVRemoteMenuControls.hpp"
#include "Orvantis/AppleTV/AppleTVRemoteServing.hpp"
#include "Orvantis/AppleTV/AppleTVRemoteSettingsControls.hpp"
#include "Orvantis/AppleTV/AppleTVRemoteStatus.hpp"
#include "Platform/NetworkPathMonitor.hpp"
#include "Tarnwick/AppleTVRemoteServing.hpp"

namespace orvanta {

class ConfigurationManager;
struct AppConfiguration;

// The application's side of the TV remote: runs one remote host while the switches, the
// permissions, the sleep state and the network allow it, publishes its state, and turns the
// remote's inputs into pointer moves, clicks, keys, media commands and volume changes. Lives on
// the main loop; the host runs on its own loop and is reached only through its operations.
class AppleTVRemoteService final : public AppleTVRemoteServing,
                                   public AppleTVRemoteMenuControls,
                                   public AppleTVRemoteSettingsControls {
public:
    using ServerFactory = std::function<std::shared_ptr<tarnwick::AppleTVRemoteServing>()>;

    struct Collaborators {
        base::ControlTimeSource& clock;
        ConfigurationManager& configuration;
        RemotePointerDriving& pointer;
        AppleTVRemoteCommandHandling& commands;
        std::function<bool()> hasPermission;
        ServerFactory makeServer;
        // None: the network is taken as always available.
        std::unique_ptr<platform::NetworkPathMonitor> pathMonitor;
        bool monitorsEnvironment = true;
        // Brings the pairing user interface forward; false when it cannot.
        std::function<bool()> presentPairing;
        // The Bonjour name every run advertises.
        std::string advertisedName;
        // Localised texts by key ("appletv.error.pairing", "appletv.error.storage").
        std::function<std::string(std::string_view key)> localized;
    };

    static constexpr double environmentInterval = 1.0;
    static constexpr double audioRefreshDelay = 0.1;

    explicit AppleTVRemoteService(Collaborators collaborators);
    ~AppleTVRemoteService() override;

    // AppleTVRemoteServing (the application's hub).
    void start() override;
    void stop() override;
    void reconcile(bool force) override;
    void setSleeping(bool sleeping) override { sleeping_ = sleeping; }
    base::Awaitable<bool> clearAllControllers() override;

    // Replaces what brings the pairing user interface forward.
    void setPresentPairing(std::function<bool()> present) { presentPairing_ = std::move(present); }
    bool canBeginPairing() const override;
    void beginPairing() override;
    void cancelPairing() override;
    void removeControllers(std::optional<std::string> id) override;

    base::Published<bool> enabled{false};
    base::Published<tarnwick::RemoteTrackpadMode> mode{tarnwick::RemoteTrackpadMode::mouse};
    base::Published<AppleTVRemoteStatus> status{AppleTVRemoteStatus::disabled};
    base::Published<std::optional<tarnwick::RemotePairingWindow>> pairing{std::nullopt};
    base::Published<std::vector<tarnwick::PairedRemoteController>> devices{{}};
    base::Published<std::map<base::Uuid, tarnwick::RemoteSession>> sessions{{}};
    base::Published<bool> busy{false};
    base::Published<std::optional<std::string>> errorMessage{std::nullopt};

    bool sleeping() const { return sleeping_; }
    // The name under which the computer is announced to the phone.
    const std::string& advertisedName() const override { return advertisedName_; }
    // The configuration the service follows.
    ConfigurationManager& configurationManager() const override { return configuration_; }

    // AppleTVRemoteMenuControls
    bool isSwitchedOn() const override { return enabled.get(); }
    AppleTVRemoteStatus currentStatus() const override { return status.get(); }
    std::vector<base::Subscription> observeMenuState(boost::asio::any_io_executor executor,
                                                     std::function<void()> changed) override;

    // AppleTVRemoteSettingsControls
    tarnwick::RemoteTrackpadMode trackpadMode() const override { return mode.get(); }
    const std::optional<std::string>& lastError() const override { return errorMessage.get(); }
    void retry() override;
    const std::optional<tarnwick::RemotePairingWindow>& pairingWindow() const override {
        return pairing.get();
    }
    const std::vector<tarnwick::PairedRemoteController>& pairedControllers() const override {
        return devices.get();
    }
    const std::map<base::Uuid, tarnwick::RemoteSession>& controllerSessions() const override {
        return sessions.get();
    }
    bool isBusy() const override { return busy.get(); }
    std::vector<base::Subscription> observeSettings(boost::asio::any_io_executor executor,
                                                    std::function<void()> changed) override;
    base::Subscription observePairingWindow(
        boost::asio::any_io_executor executor,
        std::function<void(const std::optional<tarnwick::RemotePairingWindow>&)> observer) override;
    std::uint64_t modeRevision() const { return modeRevision_; }
    bool isOperational() const;

private:
    struct MediaClicks {
        AppleTVMediaClickSequence sequence;
        base::Task timer;
        base::Uuid timerID = base::Uuid::random();
    };
    using Check = std::function<bool()>;

    // Subscribes `changed` to each of `published`, in order: it runs once for each at once.
    template <typename... Values>
    static std::vector<base::Subscription> observeEach(boost::asio::any_io_executor executor,
                                                       std::function<void()> changed,
                                                       base::Published<Values>&... published) {
        const auto heard = [changed = std::move(changed)](const auto&) { changed(); };
        std::vector<base::Subscription> subscriptions;
        (subscriptions.push_back(published.subscribe(executor, heard)), ...);
        return subscriptions;
    }
    base::MainLoop& loop() const { return clock_.loop(); }
    std::weak_ptr<AppleTVRemoteService*> weak() const { return self_; }

    // Lifecycle (AppleTVRemoteService.cpp).
    void enqueueOperation(std::function<base::Awaitable<void>()> step);
    void trackQueueSignal(const std::shared_ptr<base::OneShotSignal>& signal);
    void applyConfiguration(const AppConfiguration& value);
    std::optional<AppleTVRemoteStatus> blockingReason() const;
    void startRuntime();
    void stopRuntime(AppleTVRemoteStatus reason);
    void updateEnvironmentTimer();
    void networkAvailabilityChanged(bool available);
    base::Awaitable<void> consumeEvents(std::shared_ptr<tarnwick::AppleTVRemoteServing> server,
                                        base::Uuid generation);
    std::string text(std::string_view key) const;

    // Events and inputs (AppleTVRemoteServiceEvents.cpp).
    void handleEvent(const tarnwick::AppleTVRemoteEvent& event, base::Uuid generation);
    void handleInput(const tarnwick::AppleTVRemoteEvent::Input& event, base::Uuid generation);
    void handleButton(const tarnwick::RemoteSession& session, tarnwick::RemoteButton button,
                      const Check& check, base::Uuid generation);
    void handleAudioInput(const tarnwick::RemoteInput::Audio& audio, const Check& check);
    void handlePairingRequest(base::Uuid request, base::Uuid generation);
    void resetRemoteInputs();
    void startAudioRead();
    void scheduleAudioRefresh(base::Uuid generation);
    void applyAudioState(double volume, bool muted, base::Uuid generation, std::uint64_t revision);
    Check makeInputCheck(const tarnwick::RemoteSession& session, bool dependsOnMode,
                         std::uint64_t revision) const;
    void publishStatusFromSessions();

    // Play/pause presses (AppleTVRemoteServiceMediaClicks.cpp).
    void handlePlayPauseClick(base::Uuid session, const Check& check);
    void dropMediaClicks(base::Uuid session);

    base::ControlTimeSource& clock_;
    ConfigurationManager& configuration_;
    RemotePointerDriving& pointer_;
    AppleTVRemoteCommandHandling& commands_;
    std::function<bool()> hasPermission_;
    ServerFactory makeServer_;
    std::unique_ptr<platform::NetworkPathMonitor> pathMonitor_;
    bool monitorsEnvironment_;
    std::function<bool()> presentPairing_;
    std::string advertisedName_;
    std::function<std::string(std::string_view)> localized_;
    base::Logger logger_{"org.velmark.Orvanta.AppleTVRemote", "Lifecycle"};

    // Tasks and observers hold this weakly; it is cleared when the service goes.
    std::shared_ptr<AppleTVRemoteService*> self_ = std::make_shared<AppleTVRemoteService*>(this);
    std::shared_ptr<tarnwick::AppleTVRemoteServing> server_;
    bool pairingPresentationAllowed_ = false;
    bool openingPairing_ = false;
    base::Uuid pairingOperationID_ = base::Uuid::random();
    // Tail of the operation queue: finished when the last queued step has run.
    std::shared_ptr<base::OneShotSignal> operation_;
    // Every queue signal not yet finished: released when the service goes, so that no queued
    // step stays parked on a signal nobody will finish.
    std::vector<std::weak_ptr<base::OneShotSignal>> queueSignals_;
    base::Task eventTask_;
    base::ActivityTimer environmentTimer_;
    base::Subscription subscription_;
    base::Uuid generation_ = base::Uuid::random();
    bool isStarted_ = false;
    bool sleeping_ = false;
    bool networkAvailable_ = true;
    bool globalEnabled_ = false;
    bool running_ = false;
    std::set<std::string> blockedControllers_;
    std::set<base::Uuid> rejectedTouches_;
    std::uint64_t modeRevision_ = 0;
    std::map<base::Uuid, base::Uuid> sessionCommandEpochs_;
    std::map<base::Uuid, MediaClicks> mediaClicks_;
    base::Task audioRefreshTask_;
    std::uint64_t audioReadRevision_ = 0;
};

}  // namespace orvanta

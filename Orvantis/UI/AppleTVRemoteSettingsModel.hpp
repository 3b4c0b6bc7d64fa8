#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/ActivityTimer.hpp"
#include "Base/ControlTimeSource.hpp"
#include "Base/Published.hpp"
#include "Base/Task.hpp"
#include "Orvantis/AppleTV/AppleTVRemoteSettingsControls.hpp"
#include "Orvantis/Core/ConfigurationManager.hpp"
#include "Orvantis/UI/AppleTVRemotePage.hpp"
#include "Orvantis/UI/InterfaceTexts.hpp"

namespace orvanta {

// The TV-remote page's state and rules: it mirrors the remote service (status, pairing window,
// paired phones and their connections), writes the two settings into the configuration (the
// service follows it), runs the pairing panel's once-a-second countdown, and holds the page's
// own state: the phone whose removal waits for confirmation, the removal of all, and whether the
// controls guide is open. Made when the page is shown, on the main loop; `onChange` runs after
// every change of what the page shows.
class AppleTVRemoteSettingsModel {
public:
    static constexpr double countdownInterval = 1.0;

    struct Collaborators {
        base::ControlTimeSource& clock;
        AppleTVRemoteSettingsControls& service;
        ConfigurationManager* configuration = nullptr;
        InterfaceTexts texts{};
        // The region the user's system formats numbers for ("de_CH"); the phone count uses it,
        // whatever the interface language.
        std::string systemLocale{};
    };

    explicit AppleTVRemoteSettingsModel(Collaborators collaborators);
    ~AppleTVRemoteSettingsModel();
    AppleTVRemoteSettingsModel(const AppleTVRemoteSettingsModel&) = delete;
    AppleTVRemoteSettingsModel& operator=(const AppleTVRemoteSettingsModel&) = delete;

    std::function<void()> onChange{};

    PreferencesAppleTVPage page() const;

    void setEnabled(bool enabled);
    void setMode(tarnwick::RemoteTrackpadMode mode);
    // Drops a stale error at once, then restarts the remote host.
    void retry();
    void beginPairing();
    void cancelPairing();
    void setGuideExpanded(bool expanded);

    // Asks to remove one paired phone: remembered until confirmed or cancelled; the phone, or
    // nothing when there is no such phone or the paired set is changing.
    std::optional<tarnwick::PairedRemoteController> requestRemoval(const std::string& id);
    void cancelRemoval();
    void confirmRemoval();
    const std::optional<tarnwick::PairedRemoteController>& removing() const { return removing_; }
    // Removes every paired phone; the outcome shows through the service's list and error.
    void clearControllers();

    static int secondsLeft(double expiresAt, double now);
    static std::string spokenPin(const std::string& pin);

private:
    struct Lifetime {};

    void changed() const;
    void followPairing(const std::optional<tarnwick::RemotePairingWindow>& window);
    void store(const std::function<void(AppConfiguration&)>& change);
    std::optional<AppleTVPairingPanelPage> panel() const;
    AppleTVControlsGuide guide() const;

    base::ControlTimeSource& clock_;
    AppleTVRemoteSettingsControls& service_;
    ConfigurationManager* configuration_;
    InterfaceTexts texts_;
    std::string systemLocale_;
    std::optional<tarnwick::PairedRemoteController> removing_;
    bool guideExpanded_ = false;
    std::optional<base::Uuid> countedWindow_;
    base::ActivityTimer countdown_;
    base::Task clearTask_;
    std::vector<base::Subscription> subscriptions_;
    std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
};

}  // namespace orvanta

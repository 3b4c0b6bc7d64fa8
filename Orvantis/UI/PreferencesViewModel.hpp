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
#include "Orvantis/Core/ConfigurationManager.hpp"
#include "Orvantis/Pairing/PairedDevicesObserving.hpp"
#include "Orvantis/UI/InterfaceTexts.hpp"
#include "Platform/DesktopAccess.hpp"

namespace orvanta {

// The services the General page reads and drives. Any may be absent; each operation says what it
// does then.
struct PreferencesServices {
    ConfigurationManager* configuration = nullptr;
    // Where the paired-phone count comes from.
    PairedDevicesObserving* pairing = nullptr;
    // Reports which desktop facilities the process reaches; the answer comes back on the main loop.
    std::function<void(std::function<void(platform::DesktopAccessReport)>)> probeAccess{};
    // Opens the desktop's accessibility settings; the answer, on the main loop, says whether
    // they were opened (false: this desktop has none known, the user must be told what to switch on).
    std::function<void(std::function<void(bool)>)> requestAccessibility{};
    // Where the user's consent to remote input stands, in a session whose desktop asks for it
    // (none otherwise). Its every change shows at once, also long after the poll has ended, and it
    // outranks the consent a probe reports, which may have been read before the change.
    base::Published<std::optional<platform::RemoteInputConsent>>* remoteInputConsent = nullptr;
};

// The General page's state: the login item, the remote-control switch and the access it needs
// (polled for a while after the window shows or the user asks for it), the paired-phone count,
// the login-item error and clearing all data. One per preferences window, on the main loop;
// `onChange` runs after every change of what the page shows.
class PreferencesViewModel {
public:
    static constexpr double pollInterval = 1.0;
    static constexpr double pollAfterShow = 12.0;
    static constexpr double pollAfterRequest = 60.0;

    PreferencesViewModel(base::ControlTimeSource& clock, PreferencesServices services, InterfaceTexts texts);
    ~PreferencesViewModel();
    PreferencesViewModel(const PreferencesViewModel&) = delete;
    PreferencesViewModel& operator=(const PreferencesViewModel&) = delete;

    std::function<void()> onChange{};

    bool autoStart() const { return autoStart_; }
    bool autoStartRequiresApproval() const { return autoStartRequiresApproval_; }
    const std::string& autoStartAlertMessage() const { return autoStartAlertMessage_; }
    bool showAutoStartAlert() const { return showAutoStartAlert_; }
    int pairedDeviceCount() const { return pairedDeviceCount_; }
    bool accessibilityPermission() const { return accessibilityPermission_; }
    const platform::DesktopAccessReport& access() const { return access_; }
    bool remoteControlEnabled() const { return remoteControlEnabled_; }
    bool isClearingData() const { return isClearingData_; }
    bool isClosed() const { return isClosed_; }
    bool isPolling() const { return pollTimer_.isPending(); }
    std::optional<double> pollDeadline() const { return pollDeadline_; }
    // The last change the user made could not be stored.
    bool saveFailed() const { return saveFailed_; }
    // The user turned the switch on before access was granted; it turns on once access comes.
    bool remoteControlRequested() const { return remoteControlRequested_; }

    void reload();
    void setAutoStart(bool enabled);
    void dismissAutoStartAlert();
    void refreshPermissions(std::string_view reason);
    void startPermissionPolling(double seconds);
    void applicationDidBecomeActive();
    // Clears all user data once at a time; false for a second request while one runs.
    base::Awaitable<bool> clearData();
    void close();

    // The remote-control switch. Turning it on without access is refused (the page asks for
    // access instead); access granted later turns it on, as it does whenever access arrives
    // while the window is open; off always works.
    // Returns false when turning on was refused for lack of access.
    bool setRemoteControl(bool enabled);
    // The user declined to ask for access: a later grant leaves the switch as it is.
    void cancelRemoteControlRequest() { remoteControlRequested_ = false; }
    // Asks the desktop for access and polls for the grant for a minute; `answered` hears, while
    // the model is open, whether the desktop's settings were opened.
    void requestAccessibility(std::function<void(bool)> answered = {});

private:
    struct Lifetime {};

    void bindPublishers();
    void syncAutoStartState();
    void applyAccess(platform::DesktopAccessReport report);
    void applyConsent(std::optional<platform::RemoteInputConsent> consent);
    void pollTick();
    void endPolling();
    void storeRemoteControl(bool enabled);
    void changed() const;

    base::ControlTimeSource& clock_;
    PreferencesServices services_;
    InterfaceTexts texts_;
    bool autoStart_ = false;
    bool autoStartRequiresApproval_ = false;
    std::string autoStartAlertMessage_;
    bool showAutoStartAlert_ = false;
    int pairedDeviceCount_ = 0;
    bool accessibilityPermission_ = false;
    platform::DesktopAccessReport access_;
    bool remoteControlEnabled_ = true;
    bool isClearingData_ = false;
    bool saveFailed_ = false;
    bool remoteControlRequested_ = false;
    // Whether the desktop has answered about access since the model was made.
    bool accessKnown_ = false;
    // The consent as last published; none where the desktop does not ask.
    std::optional<platform::RemoteInputConsent> consent_;
    std::vector<base::Subscription> cancellables_;
    base::ActivityTimer pollTimer_;
    std::optional<double> pollDeadline_;
    bool isClosed_ = false;
    std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
};

}  // namespace orvanta

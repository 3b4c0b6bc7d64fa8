#include "Orvantis/UI/PreferencesViewModel.hpp"

namespace orvanta {

PreferencesViewModel::PreferencesViewModel(base::ControlTimeSource& clock, PreferencesServices services,
                                           InterfaceTexts texts)
    : clock_(clock), services_(std::move(services)), texts_(texts), pollTimer_(clock) {
    reload();
    bindPublishers();
}

PreferencesViewModel::~PreferencesViewModel() {
    pollTimer_.cancel();
}

void PreferencesViewModel::changed() const {
    if (onChange) onChange();
}

void PreferencesViewModel::reload() {
    auto* configuration = services_.configuration;
    if (!configuration) return;
    configuration->refreshLoginItemStatus(true);
    syncAutoStartState();
    const bool stored = configuration->configuration.get().remoteControlEnabled;
    if (stored != remoteControlEnabled_) remoteControlEnabled_ = stored;
    refreshPermissions("manual refresh");
    changed();
}

void PreferencesViewModel::bindPublishers() {
    const std::weak_ptr<Lifetime> weak = lifetime_;
    if (auto* consent = services_.remoteInputConsent) {
        cancellables_.push_back(consent->subscribe(
            clock_.loop().executor(), [weak, this](const std::optional<platform::RemoteInputConsent>& value) {
                if (!weak.expired() && !isClosed_) applyConsent(value);
            }));
    }
    if (!services_.pairing) return;
    cancellables_.push_back(services_.pairing->observePairedDevices(
        clock_.loop().executor(), [weak, this](const std::vector<PairedDevice>& devices) {
            if (weak.expired() || isClosed_) return;
            const auto count = static_cast<int>(devices.size());
            if (count == pairedDeviceCount_) return;
            pairedDeviceCount_ = count;
            changed();
        }));
}

void PreferencesViewModel::applicationDidBecomeActive() {
    if (isClosed_) return;
    if (auto* configuration = services_.configuration) {
        configuration->refreshLoginItemStatus(true);
        syncAutoStartState();
    }
    refreshPermissions("app became active");
    changed();
}

void PreferencesViewModel::syncAutoStartState() {
    auto* configuration = services_.configuration;
    if (!configuration) return;
    if (autoStart_ != configuration->isAutoStartEnabled.get())
        autoStart_ = configuration->isAutoStartEnabled.get();
    if (autoStartRequiresApproval_ != configuration->autoStartRequiresApproval.get())
        autoStartRequiresApproval_ = configuration->autoStartRequiresApproval.get();
}

void PreferencesViewModel::setAutoStart(bool enabled) {
    auto* configuration = services_.configuration;
    if (!configuration) {
        autoStart_ = false;
        autoStartRequiresApproval_ = false;
        autoStartAlertMessage_ = texts_("prefs.general.autostart.error.unavailable");
        showAutoStartAlert_ = true;
        changed();
        return;
    }
    const auto outcome = enabled ? configuration->enableLoginItem(true) : configuration->disableLoginItem();
    configuration->refreshLoginItemStatus(true);
    syncAutoStartState();
    if (outcome.isFailure()) {
        autoStartAlertMessage_ = texts_.format("prefs.general.autostart.error.message", {outcome.message});
        showAutoStartAlert_ = true;
    }
    changed();
}

void PreferencesViewModel::dismissAutoStartAlert() {
    if (!showAutoStartAlert_) return;
    showAutoStartAlert_ = false;
    changed();
}

void PreferencesViewModel::refreshPermissions(std::string_view) {
    // The reason only names the occasion; every refresh asks the same question.
    if (!services_.configuration || !services_.probeAccess || isClosed_) return;
    const std::weak_ptr<Lifetime> weak = lifetime_;
    services_.probeAccess([weak, this](platform::DesktopAccessReport report) {
        if (!weak.expired() && !isClosed_) applyAccess(report);
    });
}

void PreferencesViewModel::applyConsent(std::optional<platform::RemoteInputConsent> consent) {
    consent_ = consent;
    // The other facilities stay as the last probe found them.
    if (consent_) applyAccess(access_);
}

void PreferencesViewModel::applyAccess(platform::DesktopAccessReport report) {
    if (consent_) {
        // Where the desktop asks, its consent is the way in, and the published one is the newest.
        report.remoteInput = consent_;
        report.inputDisplay = *consent_ == platform::RemoteInputConsent::allowed;
    }
    // Remote control posts keys and pointer motion: that is the access it cannot do without.
    const bool granted = report.inputDisplay;
    const bool wasGranted = accessibilityPermission_;
    const bool firstReport = !accessKnown_;
    accessKnown_ = true;
    const bool differs = report != access_ || granted != accessibilityPermission_;
    access_ = report;
    accessibilityPermission_ = granted;
    if (granted) {
        if (isPolling()) endPolling();
        // Access that arrives while the window is open turns the switch on, whether or not the
        // user had tried first: granting it is how the user says they want remote control. The
        // first answer after the window opens is no arrival, so a switch the user turned off
        // stays off when the window opens again.
        if (!wasGranted && (!firstReport || remoteControlRequested_) && !remoteControlEnabled_)
            storeRemoteControl(true);
        remoteControlRequested_ = false;
    }
    if (differs) changed();
}

void PreferencesViewModel::startPermissionPolling(double seconds) {
    if (isClosed_) return;
    pollDeadline_ = clock_.uptime() + seconds;
    if (pollTimer_.isPending()) return;
    const std::weak_ptr<Lifetime> weak = lifetime_;
    pollTimer_.schedule(pollInterval, pollInterval, [weak, this] {
        if (!weak.expired()) pollTick();
    });
}

void PreferencesViewModel::pollTick() {
    refreshPermissions("permission poll");
    if (accessibilityPermission_ || !pollDeadline_ || clock_.uptime() >= *pollDeadline_) endPolling();
}

void PreferencesViewModel::endPolling() {
    pollTimer_.cancel();
    pollDeadline_.reset();
}

bool PreferencesViewModel::setRemoteControl(bool enabled) {
    if (enabled && !accessibilityPermission_) {
        remoteControlRequested_ = true;
        return false;
    }
    remoteControlRequested_ = false;
    storeRemoteControl(enabled);
    return true;
}

void PreferencesViewModel::storeRemoteControl(bool enabled) {
    saveFailed_ = false;
    if (auto* configuration = services_.configuration) {
        auto settings = configuration->configuration.get();
        const bool stored = settings.remoteControlEnabled;
        settings.remoteControlEnabled = enabled;
        configuration->configuration = settings;
        if (!configuration->save()) {
            // What is not on disk would be lost at the next start: the switch goes back to the
            // stored value and the page says the change was not saved.
            settings.remoteControlEnabled = stored;
            configuration->configuration = settings;
            saveFailed_ = true;
            remoteControlEnabled_ = stored;
            changed();
            return;
        }
    }
    if (remoteControlEnabled_ != enabled) remoteControlEnabled_ = enabled;
    changed();
}

void PreferencesViewModel::requestAccessibility(std::function<void(bool)> answered) {
    refreshPermissions("before accessibility request");
    if (services_.configuration && services_.requestAccessibility) {
        const std::weak_ptr<Lifetime> weak = lifetime_;
        services_.requestAccessibility([weak, this, answered = std::move(answered)](bool opened) {
            if (!weak.expired() && !isClosed_ && answered) answered(opened);
        });
    }
    startPermissionPolling(pollAfterRequest);
}

base::Awaitable<bool> PreferencesViewModel::clearData() {
    if (isClearingData_) co_return false;
    isClearingData_ = true;
    changed();
    const std::weak_ptr<Lifetime> weak = lifetime_;
    // Without the configuration service there is nothing that could be cleared: report failure.
    bool succeeded = false;
    if (auto* configuration = services_.configuration) succeeded = co_await configuration->clearUserData();
    if (weak.expired()) co_return succeeded;
    reload();
    isClearingData_ = false;
    changed();
    co_return succeeded;
}

void PreferencesViewModel::close() {
    isClosed_ = true;
    endPolling();
    cancellables_.clear();
}

}  // namespace orvanta

/*
 * Builds the TV-remote page as a fresh value from the service's current state and passes the
 * user's choices on to the service or the configuration. Service notices and countdown ticks end
 * in changed(), which carries no data, so a listener has to call page() again to see what is new.
 * Settings are written to the configuration but read back from the service, so the page shows what
 * the service reports. Deferred callbacks hold a weak reference to lifetime_ beside this and do
 * nothing once it has expired.
 */
#include "Orvantis/UI/AppleTVRemoteSettingsModel.hpp"

#include <cmath>

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

namespace orvanta {

namespace {

using Status = AppleTVRemoteStatus;

// A status without a case of its own, such as permission or failed, falls to warning, so a newly
// added one is drawn as a problem until it is listed here.
AppleTVStatusTone toneOf(Status status) {
    switch (status) {
        case Status::disabled:
        case Status::starting:
        case Status::ready: return AppleTVStatusTone::secondary;
        case Status::connected: return AppleTVStatusTone::good;
        default: return AppleTVStatusTone::warning;
    }
}

// Keeps step with toneOf: a status that is drawn as a warning there gets the attention mark here,
// so a new case usually belongs in both.
AppleTVStatusMark markOf(Status status) {
    switch (status) {
        case Status::disabled: return AppleTVStatusMark::paused;
        case Status::starting: return AppleTVStatusMark::spinner;
        case Status::ready: return AppleTVStatusMark::listening;
        case Status::connected: return AppleTVStatusMark::connected;
        default: return AppleTVStatusMark::attention;
    }
}

// The text key is null exactly when the action is none. page() tests the key before looking it up,
// and the button's title then stays empty.
std::pair<AppleTVStatusAction, const char*> actionOf(Status status) {
    switch (status) {
        case Status::remoteDisabled: return {AppleTVStatusAction::openGeneral, "appletv.openGeneral"};
        case Status::permission:
            return {AppleTVStatusAction::openPermissionSettings, "permissions.openSettings"};
        case Status::failed: return {AppleTVStatusAction::retry, "appletv.retry"};
        default: return {AppleTVStatusAction::none, nullptr};
    }
}

// A whole number in the digits of `locale`; plain digits when ICU cannot format for it.
std::string countInRegion(std::size_t count, const std::string& locale) {
    // Has to start as U_ZERO_ERROR, because ICU functions return at once when the code passed in
    // already holds a failure.
    UErrorCode status = U_ZERO_ERROR;
    // An empty locale is read as en_US, so a count of 1234 comes out as "1,234".
    std::unique_ptr<icu::NumberFormat> format(
        icu::NumberFormat::createInstance(icu::Locale(locale.empty() ? "en_US" : locale.c_str()), status));
    // ICU's warnings, such as a fall back to default locale data, do not count as failures, so a
    // formatter obtained that way is still used.
    if (U_FAILURE(status) || !format) return std::to_string(count);
    icu::UnicodeString text;
    format->format(static_cast<int64_t>(count), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

AppleTVRemoteSettingsModel::AppleTVRemoteSettingsModel(Collaborators collaborators)
    : clock_(collaborators.clock),
      service_(collaborators.service),
      configuration_(collaborators.configuration),
      texts_(collaborators.texts),
      systemLocale_(std::move(collaborators.systemLocale)),
      countdown_(collaborators.clock) {
    const auto executor = clock_.loop().executor();
    // lifetime_ is the last member declared and so the first destroyed. While the subscriptions
    // and the timer are being torn down this pointer has already expired, and a late callback
    // returns without touching the model. Keep lifetime_ last when adding members.
    const std::weak_ptr<Lifetime> weak = lifetime_;
    subscriptions_ = service_.observeSettings(executor, [weak, this] {
        if (!weak.expired()) changed();
    });
    // Appended after the assignment above, which replaces the whole list and would drop a
    // subscription added earlier.
    subscriptions_.push_back(service_.observePairingWindow(
        executor, [weak, this](const std::optional<tarnwick::RemotePairingWindow>& window) {
            if (weak.expired()) return;
            followPairing(window);
            changed();
        }));
}

// The body runs before any member is destroyed, while lifetime_ still exists, so the timer and the
// removal task are cancelled here and not left to the weak check.
AppleTVRemoteSettingsModel::~AppleTVRemoteSettingsModel() {
    countdown_.cancel();
    clearTask_.cancel();
}

void AppleTVRemoteSettingsModel::changed() const {
    if (onChange) onChange();
}

// Starts the ticks once for each new window id and stops them when the window ends. A repeat of
// the same id returns early, so a running countdown is not restarted.
void AppleTVRemoteSettingsModel::followPairing(const std::optional<tarnwick::RemotePairingWindow>& window) {
    const std::optional<base::Uuid> id = window ? std::optional(window->id) : std::nullopt;
    if (id == countedWindow_) return;
    countedWindow_ = id;
    if (!window) {
        countdown_.cancel();
        return;
    }
    // The ticks only read the clock again; the seconds always come from the window's expiry.
    const std::weak_ptr<Lifetime> weak = lifetime_;
    countdown_.schedule(countdownInterval, countdownInterval, [weak, this] {
        if (!weak.expired()) changed();
    });
}

int AppleTVRemoteSettingsModel::secondsLeft(double expiresAt, double now) {
    const double left = std::ceil(expiresAt - now);
    return left > 0 ? static_cast<int>(left) : 0;
}

// Puts a space between the characters and none at the ends: "4071" becomes "4 0 7 1", and an empty
// PIN stays empty.
std::string AppleTVRemoteSettingsModel::spokenPin(const std::string& pin) {
    std::string spoken;
    for (const char digit : pin) {
        if (!spoken.empty()) spoken += ' ';
        spoken += digit;
    }
    return spoken;
}

// Changes a copy of the whole configuration and sets it back in one step, so observers never see a
// half-made change. Without a configuration manager the call does nothing.
void AppleTVRemoteSettingsModel::store(const std::function<void(AppConfiguration&)>& change) {
    if (!configuration_) return;
    auto value = configuration_->configuration.get();
    change(value);
    configuration_->configuration.set(std::move(value));
    // A failed save is not reported: the service follows the configuration in memory all the same.
    (void)configuration_->save();
}

void AppleTVRemoteSettingsModel::setEnabled(bool enabled) {
    store([enabled](AppConfiguration& value) { value.appleTVRemote.enabled = enabled; });
}

void AppleTVRemoteSettingsModel::setMode(tarnwick::RemoteTrackpadMode mode) {
    store([mode](AppConfiguration& value) { value.appleTVRemote.mode = mode; });
}

void AppleTVRemoteSettingsModel::retry() {
    service_.retry();
}

// Asks the same question that page() uses for pairEnabled, so a press on a page that is out of
// date starts nothing.
void AppleTVRemoteSettingsModel::beginPairing() {
    if (service_.canBeginPairing()) service_.beginPairing();
}

void AppleTVRemoteSettingsModel::cancelPairing() {
    service_.cancelPairing();
}

void AppleTVRemoteSettingsModel::setGuideExpanded(bool expanded) {
    if (guideExpanded_ == expanded) return;
    guideExpanded_ = expanded;
    changed();
}

std::optional<tarnwick::PairedRemoteController> AppleTVRemoteSettingsModel::requestRemoval(
    const std::string& id) {
    // Dropped before the checks, so a refused or unknown request also clears an earlier one and a
    // later confirmation cannot remove the wrong phone.
    removing_.reset();
    if (service_.isBusy()) return std::nullopt;
    for (const auto& device : service_.pairedControllers()) {
        if (device.id == id) removing_ = device;
    }
    return removing_;
}

void AppleTVRemoteSettingsModel::cancelRemoval() {
    removing_.reset();
}

// The pending phone is taken out before the service is called, so a second confirmation finds
// nothing and does nothing.
void AppleTVRemoteSettingsModel::confirmRemoval() {
    // The service itself ignores a removal that arrives while the paired set is changing.
    if (auto pending = std::exchange(removing_, std::nullopt)) service_.removeControllers(pending->id);
}

void AppleTVRemoteSettingsModel::clearControllers() {
    const std::weak_ptr<Lifetime> weak = lifetime_;
    // The model may be gone before the task first runs, hence the check. Nothing after the await
    // touches this.
    clearTask_ = base::spawn(clock_.loop(), [weak, this]() -> base::Awaitable<void> {
        if (weak.expired()) co_return;
        (void)co_await service_.clearAllControllers();
    });
}

std::optional<AppleTVPairingPanelPage> AppleTVRemoteSettingsModel::panel() const {
    const auto& window = service_.pairingWindow();
    if (!window) return std::nullopt;
    // Worked out anew from the wall clock on each call, so a late or missed tick cannot make the
    // countdown drift.
    const int seconds = secondsLeft(window->expiresAt, clock_.wallTime());
    return AppleTVPairingPanelPage{
        .window = window->id,
        // The panel's own title: the button's text ends in an ellipsis, as buttons that open
        // something do, which a heading does not.
        .title = texts_("appletv.pair.title"),
        .instructions = texts_.format("appletv.pair.instructions", {service_.advertisedName()}),
        .pin = window->pin,
        .spokenPin = spokenPin(window->pin),
        .countdown = texts_.format("appletv.pair.expires", {static_cast<std::int64_t>(seconds)}),
        .secondsLeft = seconds,
        .cancel = texts_("common.cancel"),
    };
}

AppleTVControlsGuide AppleTVRemoteSettingsModel::guide() const {
    // Without a detail key the card's detail stays unset, which differs from an empty text.
    const auto card = [this](const char* icon, const char* title, const char* action,
                             const char* detail = nullptr) {
        AppleTVGuideCard value{.icon = icon, .title = texts_(title), .action = texts_(action)};
        if (detail) value.detail = texts_(detail);
        return value;
    };
    AppleTVControlsGuide guide;
    guide.pairs = {
        {card("edit-undo", "appletv.guide.back.title", "appletv.guide.back.action"),
         card("input-touchpad", "appletv.guide.select.title", "appletv.guide.select.action")},
        {card("user-desktop", "appletv.guide.home.title", "appletv.guide.home.action",
              "appletv.guide.home.detail"),
         card("audio-input-microphone", "appletv.guide.siri.title", "appletv.guide.siri.action",
              "appletv.guide.siri.detail")},
        {card("audio-volume-medium", "appletv.guide.audio.title", "appletv.guide.audio.action",
              "appletv.guide.audio.detail"),
         card("system-shutdown", "appletv.guide.power.title", "appletv.guide.power.action",
              "appletv.guide.power.detail")},
    };
    const auto mediaTitle = texts_("appletv.guide.media.title");
    // The action is left empty because this button does different things for one, two and three
    // presses; the gestures below spell them out.
    guide.media = {.icon = "media-playback-start", .title = mediaTitle, .action = {}};
    // A single press does what the button is named for.
    guide.gestures = {{texts_("appletv.guide.media.single"), mediaTitle},
                      {texts_("appletv.guide.media.double"), texts_("appletv.guide.media.next")},
                      {texts_("appletv.guide.media.triple"), texts_("appletv.guide.media.previous")}};
    guide.mediaNotes = {texts_("appletv.guide.media.detail"), texts_("appletv.controls.multiclick")};
    return guide;
}

PreferencesAppleTVPage AppleTVRemoteSettingsModel::page() const {
    PreferencesAppleTVPage page;
    page.advertisedName = service_.advertisedName();
    page.enabled = service_.isSwitchedOn();
    page.status = service_.currentStatus();
    page.statusText = texts_(localizedStatusKey(page.status));
    page.tone = toneOf(page.status);
    page.mark = markOf(page.status);
    const auto [action, actionKey] = actionOf(page.status);
    page.action = action;
    if (actionKey) page.actionTitle = texts_(actionKey);
    page.mode = service_.trackpadMode();
    const bool mouse = page.mode == tarnwick::RemoteTrackpadMode::mouse;
    page.modeHelp = texts_(mouse ? "appletv.mouse.help" : "appletv.direction.help");
    page.modeHelpIcon = mouse ? "input-mouse" : "go-up";
    const auto& devices = service_.pairedControllers();
    page.deviceCount = countInRegion(devices.size(), systemLocale_);
    page.pairEnabled = service_.canBeginPairing();
    page.removeEnabled = !service_.isBusy();
    const auto& sessions = service_.controllerSessions();
    for (const auto& device : devices) {
        // Stays true once one session matches, so a phone with several sessions still gets a
        // single row, and one with none is listed as not connected.
        bool connected = false;
        // Identities compare exactly: a session of "Phone-1" is not one of "phone-1".
        for (const auto& [id, session] : sessions) connected = connected || session.controllerID == device.id;
        page.devices.push_back({.id = device.id,
                                .name = device.name,
                                .connected = connected,
                                .removeAccessibleName = texts_("common.remove") + " " + device.name});
    }
    page.errorMessage = service_.lastError();
    page.pairing = panel();
    page.guideExpanded = guideExpanded_;
    if (guideExpanded_) page.guide = guide();
    return page;
}

}  // namespace orvanta

/*
 * Keeps local copies of the hub's values and of the pairing session, and derives from them one
 * status line and, on request, a full snapshot for drawing. Values arrive through subscriptions on
 * the main loop's executor, or are pulled by `refresh`; both paths end in `refreshStatus`, which
 * rebuilds the title and icon, and in `changed`, which tells the window to redraw. Handlers store
 * the new value before they refresh, because the status line is computed from the stored members.
 * The snapshot is built afresh from the same members on each call and alters nothing.
 */
#include "Orvantis/UI/PairingViewModel.hpp"

#include <png.h>

#include "Base/DeviceIdentifier.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace orvanta {

namespace {

using CoordinatorKind = PairingBootstrapSessionState::Kind;
using SessionKind = PairingSessionState::Kind;
using Icon = PairingStatusIconState;

// Only bytes that open as a PNG are taken for a code; anything else leaves the card without one.
bool decodesAsPNG(const base::Bytes& bytes) {
    // An empty buffer is turned away before libpng is asked to open it.
    if (bytes.empty()) return false;
    png_image image{};
    // libpng's simplified API refuses an image whose version field is not set before the call.
    image.version = PNG_IMAGE_VERSION;
    // Beginning a read parses the header alone, so this tells that the bytes open as a PNG with a
    // size, not that the pixel data is intact.
    const bool opened = png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) != 0;
    // This releases libpng's own reading state; width and height are plain fields of `image` and
    // can still be read afterwards.
    png_image_free(&image);
    return opened && image.width > 0 && image.height > 0;
}

// Folds A to Z only, independent of the locale; bytes of multi-byte UTF-8 characters pass through
// unchanged, so accented letters must match exactly.
char foldASCII(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return foldASCII(x) == foldASCII(y); });
}

// What the user can do about each failure the coordinator names; a reason without wording of its
// own is shown inside the general text, so nothing is ever hidden.
const std::pair<std::string_view, std::string_view> pairingFailureTexts[] = {
    {"local_network_permission", "pairing.error.localNetworkPermissionDenied"},
    {"secure_control_socket", "pairing.error.socketUnavailable"},
    {"secure_control_stopped", "pairing.error.serviceStopped"},
    {PairingCodeSession::noNetworkAddressReason, "pairing.error.noNetworkAddress"},
    {"bootstrap_setup", "pairing.error.codeUnavailable"},
    {"bootstrap_payload", "pairing.error.codeUnavailable"},
    {"qr_rendering", "pairing.error.codeUnavailable"},
};

// Looks for an exact match in the table. "qr_rendering" gives the code-unavailable text with no
// argument, while an unlisted reason such as "x" gives the general text with "x" as its argument,
// which later decides how the card's text is formatted.
PairingSessionState failureState(const std::string& reason) {
    for (const auto& [known, key] : pairingFailureTexts) {
        if (reason == known) return PairingSessionState::failed(std::string(key));
    }
    return PairingSessionState::failed("pairing.error.bootstrap", reason);
}

PairingDate wallClockNow() {
    const auto since1970 = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch());
    return PairingDate::fromSecondsSince1970(since1970.count());
}

}  // namespace

// Compares before storing, so repeated refreshes with the same outcome cost no publication and the
// caller can skip the redraw when this returns false.
bool PairingStatusPresentation::update(std::string title, PairingStatusIconState iconState) {
    if (snapshot_.title == title && snapshot_.iconState == iconState) return false;
    snapshot_ = {std::move(title), iconState};
    ++publications_;
    return true;
}

// An empty `now` falls back to the system clock, so `now_` can be called without a check. The
// waiting title is set before binding to give the window a status line from the start, and
// `onChange` is still empty here, so nothing is notified during construction.
PairingViewModel::PairingViewModel(base::MainLoop& loop, PairingHub hub, PairingTexts texts,
                                   std::function<PairingDate()> now)
    : hub_(std::move(hub)), texts_(std::move(texts)), now_(now ? std::move(now) : wallClockNow) {
    statusPresentation_.update(texts_("status.waitingPair"), Icon::idle);
    bind(loop);
}

// A null hub part gets no subscription, and its member keeps the default. The handlers capture
// `this`, which is why the model must stay at one address and cannot be copied; their
// subscriptions are held in `cancellables_` as long as the model lives.
void PairingViewModel::bind(base::MainLoop& loop) {
    const auto executor = loop.executor();
    if (hub_.isPaired) {
        // There is no direct call to `changed` here: the window is told only if the new value
        // alters the status title or icon.
        cancellables_.push_back(hub_.isPaired->subscribe(executor, [this](bool paired) {
            if (paired != isPaired_) isPaired_ = paired;
            refreshStatus();
        }));
    }
    if (hub_.connectionState) {
        // The connection also marks a row of the list, so the window is redrawn either way.
        cancellables_.push_back(hub_.connectionState->subscribe(executor, [this](auto) {
            refreshStatus();
            changed();
        }));
    }
    if (hub_.currentDeviceName) {
        cancellables_.push_back(hub_.currentDeviceName->subscribe(executor, [this](const auto&) {
            refreshStatus();
            changed();
        }));
    }
    if (hub_.pairedDevices) {
        cancellables_.push_back(
            hub_.pairedDevices->subscribe(executor, [this](const std::vector<PairedDevice>& devices) {
                if (devices != pairedDevices_) pairedDevices_ = devices;
                // The name may reach the list after the session has completed, so it is looked up
                // again here. This has to come before `refreshStatus`, which picks the named or
                // unnamed title from `sessionState_.deviceName`.
                if (sessionState_.kind == SessionKind::completed)
                    sessionState_.deviceName = completedDeviceName();
                refreshStatus();
                // The list is drawn from here too, even when the status line reads the same.
                changed();
            }));
    }
    auto* coordinator = hub_.coordinator;
    if (!coordinator) return;
    cancellables_.push_back(coordinator->observeSessionState(
        executor, [this](const PairingBootstrapSessionState& state) { applyCoordinatorState(state); }));
    cancellables_.push_back(coordinator->observeCodeImage(
        executor, [this](const std::optional<base::Bytes>& bytes) { setQRCodeImage(bytes); }));
    // A tick is stored in any state but alters the title only while the session is ready, so in
    // the other states it causes no redraw.
    cancellables_.push_back(coordinator->observeSecondsLeft(executor, [this](int seconds) {
        if (seconds == remainingSeconds_) return;
        remainingSeconds_ = seconds;
        refreshStatus();
    }));
    // The degraded flag affects the notice in the snapshot and not the status line, hence a redraw
    // without a status refresh.
    cancellables_.push_back(coordinator->observeBonjourDegraded(executor, [this](bool degraded) {
        if (degraded == isBonjourDegraded_) return;
        isBonjourDegraded_ = degraded;
        changed();
    }));
}

// Calling an empty `std::function` would throw, so a window that has not set its callback yet is
// simply not told.
void PairingViewModel::changed() const {
    if (onChange) onChange();
}

// Bytes that do not open as a PNG count as no image and so also remove a code shown earlier. Equal
// bytes end here without a redraw.
void PairingViewModel::setQRCodeImage(const std::optional<base::Bytes>& bytes) {
    std::optional<base::Bytes> image;
    if (bytes && decodesAsPNG(*bytes)) image = bytes;
    if (image == qrCodeImage_) return;
    qrCodeImage_ = std::move(image);
    changed();
}

void PairingViewModel::refresh() {
    auto* coordinator = hub_.coordinator;
    // With no coordinator, nothing will ever push a state, so the failure is set here, and any old
    // code is dropped because a code would take precedence over the failure on the card.
    if (!coordinator) {
        qrCodeImage_.reset();
        sessionState_ = PairingSessionState::failed("pairing.error.serviceStopped");
        refreshStatus();
        changed();
        return;
    }
    // The session is ensured first so that the values read below belong to a running one. They are
    // pulled here so the window need not wait for the subscriptions to deliver them.
    coordinator->ensureSession();
    applyCoordinatorState(coordinator->sessionState());
    setQRCodeImage(coordinator->codeImage());
    remainingSeconds_ = coordinator->secondsLeft();
    // The countdown was stored after `applyCoordinatorState` had already built the title, so the
    // title is built once more with the new seconds.
    refreshStatus();
}

// Translates the coordinator's state into the window's own, building `next` completely before
// comparing it, so that an equal state delivered twice, by `refresh` and by the subscription, asks
// for no second redraw.
void PairingViewModel::applyCoordinatorState(const PairingBootstrapSessionState& state) {
    PairingSessionState next;
    switch (state.kind) {
        case CoordinatorKind::ready:
            next = PairingSessionState::of(SessionKind::ready, state.expiresAt);
            break;
        case CoordinatorKind::failed: next = failureState(state.reason); break;
        case CoordinatorKind::idle: next = PairingSessionState::of(SessionKind::idle); break;
        case CoordinatorKind::preparing: next = PairingSessionState::of(SessionKind::preparing); break;
        // With 45 seconds left the expiry lies 45 seconds from now; with 0 left it lies 1 second
        // from now.
        case CoordinatorKind::provisioning:
            // The phone has at most what is left of the window to finish, and at least a moment.
            next =
                PairingSessionState::of(SessionKind::pairing, now_().adding(std::max(remainingSeconds_, 1)));
            break;
        case CoordinatorKind::completed:
            // The identifier is stored first because `completedDeviceName` reads it; it stays
            // stored so that a later list update can still find the name.
            completedDeviceID_ = state.deviceID;
            next = PairingSessionState::of(SessionKind::completed);
            next.deviceName = completedDeviceName();
            break;
        case CoordinatorKind::expired: next = PairingSessionState::of(SessionKind::expired); break;
    }
    bool differs = false;
    if (next != sessionState_) {
        sessionState_ = std::move(next);
        differs = true;
    }
    // Only preparing counts as generating; provisioning is shown through the pairing kind instead,
    // and the snapshot treats both as progress.
    const bool generating = state.kind == CoordinatorKind::preparing;
    if (generating != isGenerating_) {
        isGenerating_ = generating;
        differs = true;
    }
    refreshStatus();
    if (differs) changed();
}

// A hub without this part reads as disconnected, so the status line falls back to the paired count
// or the waiting text.
ConnectionState PairingViewModel::connectionState() const {
    return hub_.connectionState ? hub_.connectionState->get() : ConnectionState::disconnected;
}

std::optional<std::string> PairingViewModel::currentDeviceName() const {
    return hub_.currentDeviceName ? hub_.currentDeviceName->get() : std::nullopt;
}

std::string PairingViewModel::completedDeviceName() const {
    if (completedDeviceID_.empty()) return {};
    for (const auto& device : pairedDevices_)
        if (base::deviceIdentifiersMatch(device.deviceId, completedDeviceID_)) return displayName(device);
    return {};
}

// Negative input counts as zero. 125 gives "02:05", and minutes are not wrapped into hours: 3600
// gives "60:00". Even the largest int needs 8 digits of minutes, well within the buffer.
std::string PairingViewModel::countdownText(int seconds) {
    seconds = std::max(seconds, 0);
    char text[24];
    std::snprintf(text, sizeof text, "%02d:%02d", seconds / 60, seconds % 60);
    return text;
}

// The pairing session has priority over the connection: the connection, the phone's name and the
// paired count appear only while the session is idle.
void PairingViewModel::refreshStatus() {
    std::string title;
    switch (sessionState_.kind) {
        case SessionKind::ready:
            title = texts_("pairing.status.readyWithCountdown", {countdownText(remainingSeconds_)});
            break;
        case SessionKind::pairing: title = texts_("pairing.status.pairing"); break;
        case SessionKind::completed:
            title = sessionState_.deviceName.empty()
                        ? texts_("pairing.status.completedSecure")
                        : texts_("pairing.status.completed", {sessionState_.deviceName});
            break;
        case SessionKind::failed: title = texts_("pairing.status.serviceFailed"); break;
        case SessionKind::preparing: title = texts_("pairing.status.preparingService"); break;
        case SessionKind::expired: title = texts_("pairing.status.expired"); break;
        case SessionKind::idle:
            switch (connectionState()) {
                case ConnectionState::connecting: title = texts_("status.connecting"); break;
                case ConnectionState::connected:
                    if (auto name = currentDeviceName()) {
                        title = texts_("status.connectedWithDevice", {*name});
                    } else {
                        title = texts_("status.connected");
                    }
                    break;
                case ConnectionState::disconnected:
                    // The paired flag and the list come through separate subscriptions; the flag
                    // chooses the text and the list supplies the number, so both handlers refresh
                    // the status.
                    title = isPaired_ ? texts_("status.pairedCount", {std::to_string(pairedDevices_.size())})
                                      : texts_("status.waitingPair");
                    break;
            }
            break;
    }
    if (statusPresentation_.update(std::move(title), statusIconState())) changed();
}

// Unlike the title, the icon also falls back to the connection when the session failed or expired.
// An expired code with a connected phone reads as expired beside the connected icon.
PairingStatusIconState PairingViewModel::statusIconState() const {
    switch (sessionState_.kind) {
        case SessionKind::ready: return Icon::pairedOnly;
        case SessionKind::pairing:
        case SessionKind::preparing: return Icon::connecting;
        case SessionKind::completed: return Icon::connected;
        case SessionKind::failed:
        case SessionKind::idle:
        case SessionKind::expired: break;
    }
    switch (connectionState()) {
        case ConnectionState::connecting: return Icon::connecting;
        case ConnectionState::connected: return Icon::connected;
        case ConnectionState::disconnected: break;
    }
    return isPaired_ ? Icon::pairedOnly : Icon::idle;
}

// The new texts must be in place before the refresh, which looks titles up through them. A failure
// is stored as a key and an argument rather than as finished text, so it changes language too.
void PairingViewModel::languageChanged(PairingTexts texts) {
    texts_ = std::move(texts);
    refreshStatus();
    // Everything else the window shows is looked up again from the new texts as it is drawn.
    changed();
}

// Leaves `sessionState_` as it is, so a session still marked ready shows "00:00" until the next
// countdown value or state arrives.
void PairingViewModel::clearCode() {
    const bool hadCode = qrCodeImage_.has_value();
    qrCodeImage_.reset();
    remainingSeconds_ = 0;
    refreshStatus();
    if (hadCode) changed();
}

std::string PairingViewModel::displayName(const PairedDevice& device) {
    return device.deviceAlias && !device.deviceAlias->empty() ? *device.deviceAlias : device.deviceName;
}

// The hub gives the connected phone's name and no identifier, so rows are matched by name, against
// both the phone's own name and its alias, ignoring ASCII case.
bool PairingViewModel::isConnected(const PairedDevice& device) const {
    if (connectionState() != ConnectionState::connected) return false;
    const auto name = currentDeviceName();
    if (!name) return false;
    return equalIgnoringCase(*name, device.deviceName) || equalIgnoringCase(*name, displayName(device));
}

PairingWindowSnapshot PairingViewModel::windowSnapshot(
    const std::optional<PairedDevice>& pendingRemoval) const {
    using CodeCard = PairingWindowSnapshot::CodeCard;
    PairingWindowSnapshot s;
    s.windowTitle = texts_("pairing.window.title");
    const bool completed = sessionState_.kind == SessionKind::completed;
    // After a pairing the window says so, names the phone and offers to close.
    s.title = texts_(completed ? "pairing.completed.title" : "pairing.title");
    s.subtitle = texts_(completed ? "pairing.completed.subtitle" : "pairing.subtitle");
    if (completed) s.doneTitle = texts_("common.done");
    s.status = statusPresentation_.snapshot();
    // The warning concerns connecting by the code, so it replaces the usual network tip only while
    // there is a code to show.
    s.noticeIsWarning = isBonjourDegraded_ && qrCodeImage_.has_value();
    s.notice = texts_(s.noticeIsWarning ? "pairing.warning.directConnectionOnly" : "pairing.tip.network");

    const bool pairing = sessionState_.kind == SessionKind::pairing;
    s.retryTitle = texts_("pairing.action.retryService");
    // The order of these branches sets the precedence: progress hides a code that is still held,
    // and a code hides a failure. The failure text needs its argument only when the reason had no
    // wording of its own.
    if (isGenerating_ || pairing) {
        s.codeCard = CodeCard::progress;
        s.codeCardText = texts_(pairing ? "pairing.status.pairing" : "pairing.generating");
    } else if (qrCodeImage_) {
        s.codeCard = CodeCard::code;
        s.qrCodePNG = qrCodeImage_;
    } else if (sessionState_.kind == SessionKind::failed) {
        s.codeCard = CodeCard::failure;
        s.codeCardText = sessionState_.argument
                             ? texts_(sessionState_.localizationKey, {*sessionState_.argument})
                             : texts_(sessionState_.localizationKey);
    } else {
        s.codeCard = CodeCard::placeholder;
        // After a pairing the card repeats the status title; any other state that gets here, such
        // as expired or idle without a code, shows the generate-failed text.
        s.codeCardText = completed ? s.status.title : texts_("pairing.generateFailed");
    }
    s.regenerateTitle = texts_("pairing.action.regenerate");
    s.regenerateEnabled = !isGenerating_ && !pairing;
    s.minimumPhoneNote = texts_("pairing.v2.minimumIOS");

    s.devicesHeader = texts_("pairing.pairedDevices.header");
    s.devicesCount = texts_("pairing.pairedDevices.count", {std::to_string(pairedDevices_.size())});
    s.devicesEmpty = texts_("pairing.pairedDevices.empty");
    for (const auto& device : pairedDevices_) {
        const auto name = displayName(device);
        const bool connected = isConnected(device);
        s.devices.push_back(PairedDeviceRowSnapshot{
            .id = device.id,
            .displayName = name,
            .pairedTime = texts_("pairing.pairedTime", {texts_.dateText(device.pairingDate)}),
            .isConnected = connected,
            .connectedBadge = connected ? texts_("status.connected") : std::string(),
            .removeHelp = texts_("pairing.removeDevice.help", {name}),
            .dividerAfter = device.id != pairedDevices_.back().id,
        });
    }
    // The list grows with its rows up to two and then scrolls: 0 phones give no height, 1 gives
    // one row, 5 give two. The indicator therefore starts at three.
    const int rows = static_cast<int>(std::min<std::size_t>(pairedDevices_.size(), 2));
    s.listHeight = PairingWindowSnapshot::rowHeight * rows;
    s.showsScrollIndicator = pairedDevices_.size() >= 3;

    if (pendingRemoval) {
        // A phone's name keeps its own direction inside a question of either direction: a Latin
        // name's closing parenthesis stays at its end in an Arabic sentence (first-strong isolate).
        const auto name = "\u2068" + displayName(*pendingRemoval) + "\u2069";
        // The snapshot carries the phone's identifier along with the question, so the answer can
        // be tied to that phone even if the list changes meanwhile.
        s.pendingRemoval = PairingRemovalConfirmation{
            .deviceID = pendingRemoval->id,
            .title = texts_("pairing.removeDevice.confirm.title", {name}),
            .message = texts_("pairing.removeDevice.confirm.message", {name}),
            .cancelTitle = texts_("common.cancel"),
            .removeTitle = texts_("pairing.removeDevice.confirm.action"),
        };
    }
    return s;
}

}  // namespace orvanta

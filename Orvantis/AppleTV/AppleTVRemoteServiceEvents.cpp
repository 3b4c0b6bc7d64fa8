// What the service does with each event of the host: the published lists and status, a phone's
// own pairing request, and every remote input admitted once on arrival and checked again right
// before its action runs.
#include <cmath>

#include "Orvantis/AppleTV/AppleTVRemoteService.hpp"
#include "Orvantis/Core/ConfigurationManager.hpp"
#include "Tarnwick/RemotePointerScaling.hpp"

namespace orvanta {
namespace {

using tarnwick::AppleTVRemoteEvent;
using tarnwick::RemoteButton;
using tarnwick::RemoteInput;

// Buttons refused while another owner drives the pointer.
bool needsNativeAdmission(RemoteButton button) {
    // playPause, siri and the volume and mute buttons take the default branch, so they work even
    // while this session may not drive the pointer.
    switch (button) {
        case RemoteButton::up:
        case RemoteButton::down:
        case RemoteButton::left:
        case RemoteButton::right:
        case RemoteButton::select:
        case RemoteButton::back:
        case RemoteButton::home: return true;
        default: return false;
    }
}

// These buttons change the sound without going through handleAudioInput(), so handleButton() has
// to ask for a later audio read itself.
bool refreshesAudio(RemoteButton button) {
    return button == RemoteButton::volumeUp || button == RemoteButton::volumeDown ||
           button == RemoteButton::mute;
}

// Joins the lambdas' call operators into one object so that std::visit picks the one for the held
// alternative. An alternative without a matching lambda does not compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

}  // namespace

// Overwrites whatever status was published before, which is why the Disconnected handler calls it
// only while running_ is set.
void AppleTVRemoteService::publishStatusFromSessions() {
    status.set(sessions.get().empty() ? AppleTVRemoteStatus::ready : AppleTVRemoteStatus::connected);
}

void AppleTVRemoteService::handleEvent(const AppleTVRemoteEvent& event, base::Uuid generation) {
    std::visit(Overloaded{
                   [&](const AppleTVRemoteEvent::Failed&) { stopRuntime(AppleTVRemoteStatus::failed); },
                   [&](const AppleTVRemoteEvent::PairingRequested& value) {
                       handlePairingRequest(value.request, generation);
                   },
                   [&](const AppleTVRemoteEvent::Pairing& value) {
                       // Clearing the published window also lets canBeginPairing() pass again, as
                       // it refuses while one is set.
                       if (!value.window) {
                           pairing.set(std::nullopt);
                           return;
                       }
                       // beginPairing() and handlePairingRequest() raise this flag and
                       // cancelPairing() lowers it, so a window that arrives after a cancel is
                       // closed instead of shown.
                       if (pairingPresentationAllowed_ && isOperational()) {
                           pairing.set(value.window);
                           return;
                       }
                       // Nobody asked to see this window: close it on the host.
                       enqueueOperation([server = server_]() -> base::Awaitable<void> {
                           co_await server->closePairingWindow();
                       });
                   },
                   [&](const AppleTVRemoteEvent::Controllers& value) {
                       // The old ids must be collected before devices is replaced. If blocked
                       // phone A leaves the list and a later list holds A again, A is not in old
                       // and is unblocked; while A merely stays listed, it remains blocked.
                       std::set<std::string> old;
                       for (const auto& device : devices.get()) old.insert(device.id);
                       // A phone that pairs again is no longer refused.
                       for (const auto& controller : value.controllers) {
                           if (!old.contains(controller.id)) blockedControllers_.erase(controller.id);
                       }
                       devices.set(value.controllers);
                   },
                   [&](const AppleTVRemoteEvent::Connected& value) {
                       // A blocked phone's session is never listed here, and handleInput() drops
                       // the input of unlisted sessions.
                       if (!isOperational() || blockedControllers_.contains(value.session.controllerID))
                           return;
                       dropMediaClicks(value.session.id);
                       // A new epoch makes the checks built for an earlier connection under the
                       // same id fail.
                       sessionCommandEpochs_[value.session.id] = base::Uuid::random();
                       auto current = sessions.get();
                       current[value.session.id] = value.session;
                       sessions.set(std::move(current));
                       status.set(AppleTVRemoteStatus::connected);
                       // The result of this read is passed to the host, so the new phone's
                       // connection is followed by the current volume and mute state.
                       startAudioRead();
                   },
                   [&](const AppleTVRemoteEvent::Disconnected& value) {
                       dropMediaClicks(value.connection);
                       sessionCommandEpochs_.erase(value.connection);
                       auto current = sessions.get();
                       current.erase(value.connection);
                       sessions.set(std::move(current));
                       pointer_.endNativeGesture(value.connection);
                       rejectedTouches_.erase(value.connection);
                       if (running_) publishStatusFromSessions();
                   },
                   [&](const AppleTVRemoteEvent::SessionEnded& value) {
                       dropMediaClicks(value.connection);
                       pointer_.endNativeGesture(value.connection);
                       rejectedTouches_.erase(value.connection);
                       // Whatever the ended session still had pending is no longer carried out.
                       if (sessions.get().contains(value.connection)) {
                           // The session stays listed, so its epoch is replaced rather than
                           // erased: checks that captured the old one fail, while later inputs get
                           // checks with the new one. Unlisted sessions get no entry.
                           sessionCommandEpochs_[value.connection] = base::Uuid::random();
                       }
                   },
                   [&](const AppleTVRemoteEvent::Input& value) { handleInput(value, generation); },
                   [&](const AppleTVRemoteEvent::Ready&) {
                       publishStatusFromSessions();
                       startAudioRead();
                   },
                   [&](const AppleTVRemoteEvent::Stopped&) {},
               },
               event.value);
}

// Records the state at admission and returns a test that compares it with the state at the moment
// of the call. Commands receive this test so that an action delayed by a queue or timer is dropped
// if the session, runtime or mode has changed meanwhile.
AppleTVRemoteService::Check AppleTVRemoteService::makeInputCheck(const tarnwick::RemoteSession& session,
                                                                 bool dependsOnMode,
                                                                 std::uint64_t revision) const {
    std::optional<base::Uuid> epoch;
    // A missing epoch is kept as nullopt and must still be missing when the check runs.
    if (auto found = sessionCommandEpochs_.find(session.id); found != sessionCommandEpochs_.end())
        epoch = found->second;
    return [weak = weak(), generation = generation_, session, epoch, dependsOnMode, revision] {
        auto self = weak.lock();
        if (!self || !*self) return false;
        const auto& service = **self;
        if (service.generation_ != generation || !service.isOperational()) return false;
        auto listed = service.sessions.get().find(session.id);
        // The whole session is compared, not just its id, so a different session listed under the
        // same id does not inherit the permission.
        if (listed == service.sessions.get().end() || listed->second != session) return false;
        std::optional<base::Uuid> current;
        if (auto found = service.sessionCommandEpochs_.find(session.id);
            found != service.sessionCommandEpochs_.end()) {
            current = found->second;
        }
        if (current != epoch || service.blockedControllers_.contains(session.controllerID)) return false;
        // Only mode-dependent input is tied to the revision: a check made at revision 4 fails once
        // modeRevision_ is 5, while a volume change can still go through.
        return !dependsOnMode || service.modeRevision_ == revision;
    };
}

void AppleTVRemoteService::handleInput(const AppleTVRemoteEvent::Input& event, base::Uuid generation) {
    const auto& session = event.session;
    if (!isOperational()) return;
    auto listed = sessions.get().find(session.id);
    if (listed == sessions.get().end() || listed->second != session) return;
    if (blockedControllers_.contains(session.controllerID)) return;
    const bool dependsOnMode = event.input.dependsOnTrackpadMode();
    // The input was made for a mode that is no longer current and would be misread now, for
    // example one stamped with revision 3 when modeRevision_ is 4.
    if (dependsOnMode && event.modeRevision != modeRevision_) return;
    // Built only after the admission tests above, so it captures a state already found valid.
    const auto check = makeInputCheck(session, dependsOnMode, event.modeRevision);
    const bool mouse = mode.get() == tarnwick::RemoteTrackpadMode::mouse;

    std::visit(
        Overloaded{
            [&](const RemoteInput::TouchMoved& move) {
                // Finger movement drives the pointer in mouse mode only.
                if (!mouse) return;
                const auto [dx, dy] = tarnwick::RemotePointerScaling::pointerGain(move.dx, move.dy);
                pointer_.moveNativePointer(session.id, dx, dy);
            },
            [&](const RemoteInput::TouchBegan&) {
                if (pointer_.beginNativeGesture(session.id)) {
                    rejectedTouches_.erase(session.id);
                } else {
                    // A refused touch is remembered until a later touch of this session is
                    // accepted or the session goes away. TouchEnded does not clear it, so a click
                    // that follows the refused touch is still ignored even if the pointer has
                    // become free.
                    rejectedTouches_.insert(session.id);
                }
            },
            [&](const RemoteInput::TouchEnded&) { pointer_.endNativeGesture(session.id); },
            [&](const RemoteInput::Click&) {
                if (rejectedTouches_.contains(session.id) || !pointer_.canDriveNativeGesture(session.id))
                    return;
                // The same click means a pointer click in mouse mode and the select button in
                // direction mode.
                if (mouse) {
                    pointer_.click();
                } else if (check()) {
                    // Return, the way the select button presses it.
                    commands_.handleRemoteButton(RemoteButton::select, check);
                }
            },
            [&](const RemoteInput::Media& media) {
                // An explicit media action replaces presses still being counted; otherwise one
                // waiting play/pause press would add a toggle after it.
                dropMediaClicks(session.id);
                if (check()) commands_.handleRemoteMediaAction(media.action, check);
            },
            [&](const RemoteInput::Audio& audio) { handleAudioInput(audio, check); },
            [&](const RemoteInput::Button& button) {
                handleButton(session, button.button, check, generation);
            },
        },
        event.input.value);
}

void AppleTVRemoteService::handleButton(const tarnwick::RemoteSession& session, RemoteButton button,
                                        const Check& check, base::Uuid generation) {
    // Tested before the switch so that refused navigation buttons reach neither the pointer nor
    // the commands.
    if (needsNativeAdmission(button) && !pointer_.canDriveNativeGesture(session.id)) return;
    switch (button) {
        case RemoteButton::select:
            if (mode.get() == tarnwick::RemoteTrackpadMode::direction) {
                commands_.handleRemoteButton(RemoteButton::select, check);
            } else if (pointer_.canDriveNativeGesture(session.id)) {
                pointer_.click();
            }
            break;
        // Nothing may happen yet: a single press waits to see whether another follows.
        case RemoteButton::playPause: handlePlayPauseClick(session.id, check); break;
        case RemoteButton::siri: {
            // The remote's siri button switches between the two trackpad modes.
            auto value = configuration_.configuration.get();
            // The new value is derived from the current mode but written to the configuration;
            // mode itself is not set here.
            value.appleTVRemote.mode = mode.get() == tarnwick::RemoteTrackpadMode::mouse
                                           ? tarnwick::RemoteTrackpadMode::direction
                                           : tarnwick::RemoteTrackpadMode::mouse;
            configuration_.configuration.set(std::move(value));
            configuration_.save();
            break;
        }
        default: commands_.handleRemoteButton(button, check);
    }
    // Requested whether or not the check let the command through, so the phone ends up with the
    // actual state.
    if (refreshesAudio(button)) scheduleAudioRefresh(generation);
}

void AppleTVRemoteService::handleAudioInput(const RemoteInput::Audio& audio, const Check& check) {
    if (check()) {
        // Without a volume only the mute state is passed on, and the level is left out as nullopt.
        if (!audio.volume) {
            commands_.setOutputVolume(std::nullopt, audio.muted, check);
        } else if (std::isfinite(*audio.volume)) {
            // Negative values become 0 and values above 1 are capped before scaling: 0.456 gives
            // 45.6 and then 46, 1.7 gives 100, -0.2 gives 0. Infinities and NaN never get this
            // far, which keeps the integer cast defined.
            const std::int64_t level =
                *audio.volume < 0 ? 0
                                  : static_cast<std::int64_t>(std::round(std::min(*audio.volume, 1.0) * 100));
            commands_.setOutputVolume(level, audio.muted, check);
        }
    }
    // Runs even when the input was refused or its volume was not finite, so that the host is told
    // the real state again.
    startAudioRead();
}

void AppleTVRemoteService::startAudioRead() {
    // Only the newest read may report. If reads 7 and 8 are both under way, applyAudioState()
    // discards the answer to 7, whichever comes first.
    const auto revision = ++audioReadRevision_;
    commands_.readRemoteAudioState(
        [weak = weak(), generation = generation_, revision](double volume, bool muted) {
            if (auto self = weak.lock(); self && *self)
                (*self)->applyAudioState(volume, muted, generation, revision);
        });
}

void AppleTVRemoteService::scheduleAudioRefresh(base::Uuid generation) {
    // Each further press restarts the delay, so a quick series of presses leads to one read after
    // the last.
    audioRefreshTask_.cancel();
    // Raised without starting a read, so that a read already under way, which may have seen the
    // volume before this press, is discarded.
    ++audioReadRevision_;
    auto& clock = clock_;
    audioRefreshTask_ = base::spawn(loop(), [weak = weak(), generation, &clock]() -> base::Awaitable<void> {
        const bool slept = co_await clock.sleep(audioRefreshDelay);
        if (!slept) co_return;
        auto self = weak.lock();
        // The service may have gone, stopped or restarted during the sleep, so everything is
        // tested again.
        if (!self || !*self || (*self)->generation_ != generation || !(*self)->running_) co_return;
        (*self)->audioRefreshTask_ = {};
        (*self)->startAudioRead();
    });
}

void AppleTVRemoteService::applyAudioState(double volume, bool muted, base::Uuid generation,
                                           std::uint64_t revision) {
    if (generation_ != generation || !running_ || audioReadRevision_ != revision) return;
    // Spawned directly rather than through enqueueOperation(), so audio updates do not wait behind
    // pairing and removal calls.
    base::spawn(loop(), [server = server_, volume, muted]() -> base::Awaitable<void> {
        co_await server->setAudioState(volume, muted);
    });
}

void AppleTVRemoteService::handlePairingRequest(base::Uuid request, base::Uuid generation) {
    if (!isOperational() || !canBeginPairing()) {
        // A refused request is still answered, with false.
        enqueueOperation([server = server_, request]() -> base::Awaitable<void> {
            co_await server->answerPairingRequest(request, false);
        });
        return;
    }
    // Claimed before the operation is queued, so canBeginPairing() turns away a second request
    // while this one waits its turn.
    busy.set(true);
    openingPairing_ = true;
    // cancelPairing() replaces pairingOperationID_, so a token that no longer matches means this
    // attempt was called off.
    const auto token = pairingOperationID_;
    enqueueOperation(
        [weak = weak(), server = server_, generation, token, request]() -> base::Awaitable<void> {
            // Looked up again after each host call, because the service can go away while the
            // coroutine is suspended.
            const auto current = [&]() -> AppleTVRemoteService* {
                auto self = weak.lock();
                return self ? *self : nullptr;
            };
            const auto matches = [&](AppleTVRemoteService& service) {
                return service.generation_ == generation && service.pairingOperationID_ == token;
            };
            // Flags are released only by the attempt that still owns them; after a cancel they may
            // already belong to a newer one.
            const auto release = [&] {
                if (auto* service = current(); service && matches(*service)) {
                    service->busy.set(false);
                    service->openingPairing_ = false;
                }
            };
            auto* service = current();
            if (!service) co_return;
            // The request was acceptable when queued, but a cancel, a stop or another window may
            // have come first.
            if (!matches(*service) || !service->isOperational() || service->pairing.get()) {
                co_await server->answerPairingRequest(request, false);
                release();
                co_return;
            }
            // Set before the host is asked, because the window's event may arrive during the wait
            // and would otherwise be closed as unwanted.
            service->pairingPresentationAllowed_ = true;
            auto answered = co_await server->answerPairingRequest(request, true);
            service = current();
            if (!service) co_return;
            if (!answered) {
                if (matches(*service)) service->pairingPresentationAllowed_ = false;
                release();
                co_return;
            }
            const auto& window = *answered;
            // Only a window that is present and not yet expired is worth showing.
            if (matches(*service) && service->isOperational() && window &&
                window->expiresAt > service->clock_.wallTime()) {
                const bool presented = service->presentPairing_ && service->presentPairing_();
                // An unset presentPairing_ counts as not presented. cancelPairing() clears the
                // flags and changes the token, so the release() below then does nothing.
                if (!presented) service->cancelPairing();
                release();
                co_return;
            }
            // The host accepted the request but its window is no longer wanted or usable, so it
            // must not stay open there.
            co_await server->closePairingWindow();
            release();
        });
}

void AppleTVRemoteService::resetRemoteInputs() {
    pointer_.endNativeGesture(std::nullopt);
    rejectedTouches_.clear();
    // The ids are copied first because dropMediaClicks() erases from mediaClicks_, which would
    // invalidate the iterator of a loop over it.
    std::vector<base::Uuid> pending;
    for (const auto& [id, clicks] : mediaClicks_) pending.push_back(id);
    for (const auto& id : pending) dropMediaClicks(id);
    sessions.set({});
    sessionCommandEpochs_.clear();
}

}  // namespace orvanta

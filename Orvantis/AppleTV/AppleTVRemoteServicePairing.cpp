// Pairing a new phone and forgetting paired ones: the flags that keep one pairing or removal at a
// time, and the host calls queued behind everything asked of the host before.
#include "Orvantis/AppleTV/AppleTVRemoteService.hpp"

namespace orvanta {

// busy is shared with removeControllers(), so no pairing starts while a removal is under way.
bool AppleTVRemoteService::canBeginPairing() const {
    const auto current = status.get();
    return (current == AppleTVRemoteStatus::ready || current == AppleTVRemoteStatus::connected) &&
           !busy.get() && !pairing.get();
}

void AppleTVRemoteService::beginPairing() {
    if (!canBeginPairing()) return;
    busy.set(true);
    errorMessage.set(std::nullopt);
    openingPairing_ = true;
    pairingPresentationAllowed_ = true;
    const auto operation = pairingOperationID_;
    const auto generation = generation_;
    auto weak = this->weak();
    enqueueOperation([weak, server = server_, operation, generation]() -> base::Awaitable<void> {
        {
            // This block ends before the host call, so no strong handle is held while waiting for
            // it.
            auto self = weak.lock();
            if (!self || !*self) co_return;
            auto& service = **self;
            if (service.generation_ != generation || service.pairingOperationID_ != operation ||
                !service.isOperational()) {
                co_return;
            }
        }
        // The window itself arrives as the host's pairing event.
        auto opened = co_await server->openPairingWindow();
        auto self = weak.lock();
        if (!self || !*self) co_return;
        auto& service = **self;
        if (!opened && service.generation_ == generation)
            service.errorMessage.set(service.text("appletv.error.pairing"));
        // After a cancel the flags were already reset and may belong to a newer attempt, so only
        // the matching operation clears them.
        if (service.generation_ == generation && service.pairingOperationID_ == operation) {
            service.busy.set(false);
            service.openingPairing_ = false;
        }
    });
}

void AppleTVRemoteService::cancelPairing() {
    // A queued attempt that captured the old id gives up when its turn comes.
    pairingOperationID_ = base::Uuid::random();
    pairingPresentationAllowed_ = false;
    // busy may instead belong to a removal, which must keep it until it finishes.
    if (openingPairing_) {
        busy.set(false);
        openingPairing_ = false;
    }
    pairing.set(std::nullopt);
    // Queued behind an opening call that may still be running, so the close comes after it.
    enqueueOperation(
        [server = server_]() -> base::Awaitable<void> { co_await server->closePairingWindow(); });
}

void AppleTVRemoteService::removeControllers(std::optional<std::string> id) {
    if (busy.get()) return;
    busy.set(true);
    errorMessage.set(std::nullopt);
    pairing.set(std::nullopt);
    if (id) {
        // Blocked at once, before the host has revoked anything, so the phone's inputs and new
        // connections are refused while the removal waits in the queue.
        blockedControllers_.insert(*id);
    } else {
        for (const auto& device : devices.get()) blockedControllers_.insert(device.id);
    }
    auto current = sessions.get();
    for (auto it = current.begin(); it != current.end();) {
        if (id && it->second.controllerID != *id) {
            ++it;
            continue;
        }
        const auto sessionID = it->first;
        dropMediaClicks(sessionID);
        pointer_.endNativeGesture(sessionID);
        sessionCommandEpochs_.erase(sessionID);
        rejectedTouches_.erase(sessionID);
        it = current.erase(it);
    }
    sessions.set(current);
    if (running_) status.set(current.empty() ? AppleTVRemoteStatus::ready : AppleTVRemoteStatus::connected);
    auto weak = this->weak();
    enqueueOperation([weak, server = server_, id, generation = generation_]() -> base::Awaitable<void> {
        if (auto self = weak.lock(); !self || !*self) co_return;
        bool failed = false;
        // Loaded only to learn whether the list can be read; if not, nothing is revoked.
        auto loaded = co_await server->controllers();
        if (!loaded) failed = true;
        if (!failed) {
            tarnwick::RemoteResult<void> revoked;
            if (id) {
                revoked = co_await server->revoke(*id);
            } else {
                revoked = co_await server->revokeAll();
            }
            if (!revoked) failed = true;
        }
        std::optional<std::vector<tarnwick::PairedRemoteController>> after;
        if (!failed) {
            // The list is read again so that devices shows what the host really holds after the
            // removal.
            auto reloaded = co_await server->controllers();
            if (reloaded) {
                after = std::move(*reloaded);
            } else {
                failed = true;
            }
        }
        auto self = weak.lock();
        if (!self || !*self) co_return;
        auto& service = **self;
        if (after && service.generation_ == generation) service.devices.set(*after);
        if (failed) service.errorMessage.set(service.text("appletv.error.storage"));
        // Released on failure too, or no further pairing or removal could start.
        service.busy.set(false);
    });
}

base::Awaitable<bool> AppleTVRemoteService::clearAllControllers() {
    auto weak = this->weak();
    // Earlier work may still hold busy, and removeControllers() returns silently in that case, so
    // it is waited for first.
    if (auto queued = operation_) co_await base::OneShotSignal::wait(queued);
    {
        auto self = weak.lock();
        if (!self || !*self || (*self)->busy.get()) co_return false;
        (*self)->removeControllers(std::nullopt);
    }
    std::shared_ptr<base::OneShotSignal> queued;
    // operation_ is fetched again because it now stands for the removal just queued.
    if (auto self = weak.lock(); self && *self) queued = (*self)->operation_;
    if (queued) co_await base::OneShotSignal::wait(queued);
    auto self = weak.lock();
    if (!self || !*self) co_return false;
    // removeControllers() returns no result, so success is read from what it published: no error
    // and an empty list.
    co_return !(*self)->errorMessage.get() && (*self)->devices.get().empty();
}

}  // namespace orvanta

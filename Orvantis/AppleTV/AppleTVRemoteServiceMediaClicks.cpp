// The play/pause button's presses, counted per session: one toggles, two skip ahead, three go back.
#include "Orvantis/AppleTV/AppleTVRemoteService.hpp"

namespace orvanta {

void AppleTVRemoteService::handlePlayPauseClick(base::Uuid session, const Check& check) {
    // The counted presses leave the map and their timer is cancelled before the new press is
    // added, so the old timer cannot act on an outdated count. The entry goes back only while the
    // sequence still has a deadline.
    auto entry = std::move(mediaClicks_[session]);
    mediaClicks_.erase(session);
    entry.timer.cancel();
    for (const auto action : entry.sequence.press(clock_.monotonicTime())) {
        if (check()) commands_.handleRemoteMediaAction(action, check);
    }
    if (!entry.sequence.deadline) return;
    entry.timerID = base::Uuid::random();
    const auto deadline = *entry.sequence.deadline;
    const auto timerID = entry.timerID;
    auto& clock = clock_;
    entry.timer = base::spawn(
        loop(), [weak = weak(), &clock, deadline, session, timerID, check]() -> base::Awaitable<void> {
            const bool slept = co_await clock.sleep(std::max(0.0, deadline - clock.monotonicTime()));
            if (!slept) co_return;
            auto self = weak.lock();
            if (!self || !*self) co_return;
            auto& service = **self;
            auto found = service.mediaClicks_.find(session);
            // A timer that woke just as a later press replaced it finds another timerID and leaves
            // the newer count alone.
            if (found == service.mediaClicks_.end() || found->second.timerID != timerID) co_return;
            const auto sequence = found->second.sequence;
            service.mediaClicks_.erase(found);
            if (!sequence.deadline || clock.monotonicTime() < *sequence.deadline) co_return;
            // One press left at its deadline gives toggle, two give next; actions that press()
            // returns at once were already carried out above.
            const auto action = sequence.count == 1 ? RemoteMediaAction::toggle : RemoteMediaAction::next;
            if (check()) service.commands_.handleRemoteMediaAction(action, check);
        });
    mediaClicks_[session] = std::move(entry);
}

void AppleTVRemoteService::dropMediaClicks(base::Uuid session) {
    auto found = mediaClicks_.find(session);
    if (found == mediaClicks_.end()) return;
    found->second.timer.cancel();
    mediaClicks_.erase(found);
}

}  // namespace orvanta

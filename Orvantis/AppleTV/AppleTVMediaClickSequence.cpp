/*
 * Turns a run of presses into one action: press counts and extends the deadline, while
 * resolveExpired settles a run of one or two.
 */
#include "Orvantis/AppleTV/AppleTVMediaClickSequence.hpp"

namespace orvanta {

std::optional<RemoteMediaAction> AppleTVMediaClickSequence::resolveExpired(double now) {
    if (!deadline || now < *deadline) return std::nullopt;
    const auto action = count == 1 ? RemoteMediaAction::toggle : RemoteMediaAction::next;
    count = 0;
    deadline.reset();
    return action;
}

std::vector<RemoteMediaAction> AppleTVMediaClickSequence::press(double now) {
    std::vector<RemoteMediaAction> actions;
    // A press exactly at the deadline is late: presses at 0 and 0.35 return toggle and leave count
    // at 1.
    if (auto expired = resolveExpired(now)) actions.push_back(*expired);
    ++count;
    if (count == 3) {
        actions.push_back(RemoteMediaAction::previous);
        count = 0;
        deadline.reset();
    } else {
        deadline = now + window;
    }
    return actions;
}

}  // namespace orvanta

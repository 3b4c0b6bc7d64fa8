/*
 * Judges a connected account by one of two rules, chosen by the factory that built the object:
 * membership of a group, or a seat query answered through a cache. A set group decides alone, and
 * without one an unknown seat answer refuses.
 */
#include "Sentrel/KeepAwakeCallerAuthorization.hpp"

#include <memory>

#include "Sentrel/SeatAnswerCache.hpp"

namespace sentrel {

KeepAwakeCallerAuthorization KeepAwakeCallerAuthorization::groupMembers(gid_t group) {
    KeepAwakeCallerAuthorization authorization;
    authorization.group_ = group;
    return authorization;
}

KeepAwakeCallerAuthorization KeepAwakeCallerAuthorization::seatUsers(SeatQuery query,
                                                                     std::function<double()> now) {
    KeepAwakeCallerAuthorization authorization;
    auto answers = std::make_shared<SeatAnswerCache>(std::move(query), std::move(now));
    // Copies of this object copy the pointer, not the cache, so they share its answers.
    authorization.seatQuery_ = [answers](uid_t user) { return (*answers)(user); };
    return authorization;
}

std::optional<std::string> KeepAwakeCallerAuthorization::refusal(
    const platform::UnixPeerProcess& peer) const {
    if (group_) {
        if (peer.isMemberOf(*group_)) return std::nullopt;
        return "not a member of the daemon's group";
    }
    const auto seated = seatQuery_ ? seatQuery_(peer.uid) : std::nullopt;
    if (!seated) return "logind cannot tell who sits at the machine";
    if (*seated) return std::nullopt;
    return "no active local session on a seat";
}

}  // namespace sentrel

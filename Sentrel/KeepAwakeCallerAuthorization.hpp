#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "Platform/Linux/UnixPeerProcess.hpp"

namespace sentrel {

// Which local accounts may call the daemon, decided from the credentials the kernel recorded when
// the peer connected, never from anything the peer sends. Installed with a group, the daemon
// serves that group's members (its socket is then 0660 root:group, so nobody else can even
// connect); otherwise it serves a user who sits at the machine: one who owns an active, local
// session on a seat. Root is no exception: it is judged like any other account.
class KeepAwakeCallerAuthorization {
public:
    // Whether the user owns an active local seat session; absent when that cannot be learnt.
    using SeatQuery = std::function<std::optional<bool>(uid_t)>;

    static KeepAwakeCallerAuthorization groupMembers(gid_t group);
    // The query is asked on the caller's loop; its answers are kept for a moment per account
    // (`SeatAnswerCache`), with `now` reading uptime in seconds.
    static KeepAwakeCallerAuthorization seatUsers(SeatQuery query, std::function<double()> now);

    // Absent when the peer may call; otherwise why not, for the log.
    std::optional<std::string> refusal(const platform::UnixPeerProcess& peer) const;

private:
    std::optional<gid_t> group_;
    SeatQuery seatQuery_;
};

}  // namespace sentrel

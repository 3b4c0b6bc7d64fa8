#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>

namespace sentrel {

// logind's answer to "does this account sit at the machine", kept per account for a moment. An
// account that connects again and again (refused or not) then costs the daemon's loop one bus
// round trip per lifetime, not one per connection, so it cannot slow the seated caller down by
// hammering the socket. The answer is at most `lifetime` old: a login or logout shows within it.
class SeatAnswerCache {
public:
    using SeatQuery = std::function<std::optional<bool>(uid_t)>;
    static constexpr double lifetime = 2;
    // Accounts on one machine are few; beyond this the oldest answer goes first.
    static constexpr std::size_t maximumAccounts = 64;

    // `now` reads uptime in seconds.
    SeatAnswerCache(SeatQuery query, std::function<double()> now);

    std::optional<bool> operator()(uid_t user);

private:
    struct Answer {
        std::optional<bool> seated;
        double askedAt = 0;
    };

    SeatQuery query_;
    std::function<double()> now_;
    std::map<uid_t, Answer> answers_;
};

}  // namespace sentrel

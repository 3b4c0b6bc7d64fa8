#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

struct sd_bus;

namespace platform {

// Asks logind who sits at the machine: whether a user owns a session that is on a seat, local
// (not a remote login) and active (in front on its seat, not switched away). Blocking calls over
// the system bus (or a bus at a given address), each bounded by a short time-out; the connection
// is made on first use and again after it was lost.
class LogindSeatSessions {
public:
    // An empty address is the system bus.
    explicit LogindSeatSessions(std::string busAddress = {});
    ~LogindSeatSessions();
    LogindSeatSessions(const LogindSeatSessions&) = delete;
    LogindSeatSessions& operator=(const LogindSeatSessions&) = delete;

    // Absent when logind cannot be asked.
    std::optional<bool> hasActiveLocalSeatSession(uid_t user);

private:
    sd_bus* bus();
    void drop();

    std::string busAddress_;
    sd_bus* bus_ = nullptr;
};

}  // namespace platform

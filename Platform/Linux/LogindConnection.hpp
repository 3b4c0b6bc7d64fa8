#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sd_bus;

namespace platform {

struct LogindInhibitor {
    std::string what;
    std::string who;
    std::string why;
    std::string mode;
    std::uint32_t uid = 0;
    std::uint32_t pid = 0;
};

// Blocking calls to logind (and, for a configuration reload, to systemd) over the system bus or
// over a bus at a given address. Every call is bounded by a short method-call time-out; the
// caller runs them where blocking is allowed (the daemon's main thread, a worker thread).
class LogindConnection {
public:
    // An empty address is the system bus. Absent when the bus cannot be reached.
    static std::unique_ptr<LogindConnection> open(const std::string& busAddress = {});
    ~LogindConnection();
    LogindConnection(const LogindConnection&) = delete;
    LogindConnection& operator=(const LogindConnection&) = delete;

    // Takes an inhibitor lock; the result is its close-on-exec descriptor, which holds the lock
    // until it is closed. A failure is the negative errno of the call; where logind answered with
    // an error, `refusal` (when given) receives its name and message.
    std::expected<int, int> inhibit(const std::string& what, const std::string& who, const std::string& why,
                                    const std::string& mode, std::string* refusal = nullptr);
    std::optional<std::vector<LogindInhibitor>> listInhibitors();
    // A text property of the login manager, e.g. "HandleLidSwitch"; absent when it cannot be read.
    std::optional<std::string> managerTextProperty(const std::string& name);
    // Asks systemd to make logind reread its configuration (logind reloads on SIGHUP).
    bool reloadLogindConfiguration();

private:
    explicit LogindConnection(sd_bus* bus) : bus_(bus) {}

    sd_bus* bus_;
};

}  // namespace platform

#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "Base/Task.hpp"

namespace platform {

enum class DaemonRegistrationStatus { notRegistered, enabled, requiresApproval, notFound };

struct DaemonRegistrationError {
    std::string domain;
    std::int64_t code = 0;
    std::string description;
};

// The system's record of whether a privileged daemon may be started on demand for this user's
// application. Registering may need the administrator's approval; until it is given the status
// reads requiresApproval.
class DaemonServiceRegistration {
public:
    using Result = std::expected<void, DaemonRegistrationError>;

    virtual ~DaemonServiceRegistration() = default;

    // Answers from what is on disk now; never blocks on another process.
    virtual DaemonRegistrationStatus status() = 0;
    virtual base::Awaitable<Result> registerDaemon() = 0;
    virtual base::Awaitable<Result> unregisterDaemon() = 0;
};

}  // namespace platform

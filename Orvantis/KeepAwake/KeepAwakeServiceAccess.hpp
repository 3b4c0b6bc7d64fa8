#pragma once

#include <expected>
#include <optional>
#include <string>

#include "Base/Task.hpp"
#include "Orvantis/KeepAwake/KeepAwakeDaemonOperation.hpp"
#include "Orvantis/KeepAwake/KeepAwakeDaemonProblem.hpp"
#include "Platform/DaemonServiceRegistration.hpp"
#include "Sentrel/KeepAwakeReply.hpp"

namespace orvanta {

// A failure of the daemon client: one of the keep-awake failures, or the registration's own
// error passed on unchanged; for a call that did not reach the daemon, what kept it away.
struct KeepAwakeServiceError {
    std::optional<sentrel::KeepAwakeFailure> failure;
    platform::DaemonRegistrationError registration;
    KeepAwakeDaemonProblem problem = KeepAwakeDaemonProblem::none;

    static KeepAwakeServiceError of(sentrel::KeepAwakeFailure kind) { return {kind, {}}; }
    bool is(sentrel::KeepAwakeFailure kind) const { return failure == kind; }
};

template <class T = void>
using KeepAwakeServiceResult = std::expected<T, KeepAwakeServiceError>;

// What the keep-awake manager uses of the closed-lid daemon: its registration and its calls.
class KeepAwakeServiceAccess {
public:
    virtual ~KeepAwakeServiceAccess() = default;

    virtual platform::DaemonRegistrationStatus registrationStatus() = 0;
    virtual base::Awaitable<KeepAwakeServiceResult<>> registerDaemon() = 0;
    virtual base::Awaitable<KeepAwakeServiceResult<>> unregisterDaemon() = 0;
    virtual base::Awaitable<KeepAwakeServiceResult<sentrel::KeepAwakeReply>> perform(
        KeepAwakeDaemonOperation operation) = 0;
    virtual void invalidateConnection() = 0;
};

}  // namespace orvanta

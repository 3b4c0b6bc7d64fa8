#pragma once

#include "Platform/DaemonServiceRegistration.hpp"

namespace orvanta::fakes {

// The daemon counts as registered and enabled, as after an install; the tests start it themselves.
class EnabledDaemonRegistration final : public platform::DaemonServiceRegistration {
public:
    platform::DaemonRegistrationStatus status() override {
        return platform::DaemonRegistrationStatus::enabled;
    }
    base::Awaitable<Result> registerDaemon() override { co_return Result{}; }
    base::Awaitable<Result> unregisterDaemon() override { co_return Result{}; }
};

}  // namespace orvanta::fakes

#pragma once

// Keep-awake's system side for tests of what sits above it (the tray, the settings pages): the
// protections always hold and switch at once, the display reports nothing, and the closed-lid
// daemon answers as the test sets it.

#include <functional>
#include <string>

#include "Orvantis/KeepAwake/KeepAwakeAssertions.hpp"
#include "Orvantis/KeepAwake/KeepAwakeServiceAccess.hpp"

namespace keepawaketests {

class InstantAssertion final : public orvanta::KeepAwakeIdleSleepControlling {
public:
    bool acquire() override { return held = refusal.empty(); }
    bool release() override { return !(held = false); }
    bool isHeld() override { return held; }
    std::string failureReason() const override { return refusal; }
    bool held = false;
    // Set: the system refuses the assertion with this answer.
    std::string refusal;
};

class QuietDisplaySession final : public orvanta::KeepAwakeDisplaySessionObserving {
public:
    void observe(std::function<void()>) override {}
    void stop() override {}
    orvanta::KeepAwakeDisplayAvailability notified() const override { return {}; }
    orvanta::KeepAwakeDisplayAvailability readAvailability() override { return {}; }
};

class ScriptedLidDaemon final : public orvanta::KeepAwakeServiceAccess {
public:
    platform::DaemonRegistrationStatus registrationStatus() override { return status; }
    base::Awaitable<orvanta::KeepAwakeServiceResult<>> registerDaemon() override {
        co_return orvanta::KeepAwakeServiceResult<>{};
    }
    base::Awaitable<orvanta::KeepAwakeServiceResult<>> unregisterDaemon() override {
        co_return orvanta::KeepAwakeServiceResult<>{};
    }
    base::Awaitable<orvanta::KeepAwakeServiceResult<sentrel::KeepAwakeReply>> perform(
        orvanta::KeepAwakeDaemonOperation) override {
        ++calls;
        if (!answers)
            co_return std::unexpected(
                orvanta::KeepAwakeServiceError{sentrel::KeepAwakeFailure::unavailable, {}, problem});
        sentrel::KeepAwakeReply reply;
        reply.active = true;
        co_return reply;
    }
    void invalidateConnection() override {}

    platform::DaemonRegistrationStatus status = platform::DaemonRegistrationStatus::enabled;
    // False: the daemon is not installed or does not answer, for this reason.
    bool answers = true;
    orvanta::KeepAwakeDaemonProblem problem = orvanta::KeepAwakeDaemonProblem::noAnswer;
    int calls = 0;
};

}  // namespace keepawaketests

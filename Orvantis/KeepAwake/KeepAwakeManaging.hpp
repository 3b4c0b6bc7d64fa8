#pragma once

#include <cstdint>
#include <functional>

#include "Base/Task.hpp"
#include "Orvantis/Core/KeepAwakeSettingsResetter.hpp"
#include "Orvantis/KeepAwake/KeepAwakeSetting.hpp"
#include "Orvantis/Wire/KeepAwakeControlSnapshot.hpp"

namespace orvanta {

// Keep-awake as the application drives it across launch, sleep and termination.
class KeepAwakeManaging : public KeepAwakeSettingsResetter {
public:
    // The user wants keep-awake on.
    virtual bool desiredEnabled() const = 0;
    virtual bool isEnabled() const = 0;
    virtual bool keepAwakeWithLidClosed() const = 0;
    virtual bool resumeAfterClamshellSleep() const = 0;
    // Keep-awake comes back on after the next wake.
    virtual void setResumeAfterClamshellSleep(bool resume) = 0;

    // Once, right after creation: starts observing and enables keep-awake when so configured.
    virtual void start() = 0;
    // Stops observing and suspends keep-awake.
    virtual void stop() = 0;
    // Turns keep-awake off for termination; returns once that has finished.
    virtual base::Awaitable<void> shutdown() = 0;
    // Turns keep-awake off as the user would before a sleep command; true when it is off.
    virtual base::Awaitable<bool> prepareForSleepCommand() = 0;
    virtual void suspendForSystemSleep() = 0;
    // Enables keep-awake again when it was marked for resumption, clearing the mark.
    virtual void resumeAfterWake() = 0;

    // What the phone's commands use.
    virtual bool isBusy() const { return false; }
    virtual KeepAwakeControlState lidState() const { return KeepAwakeControlState::off; }
    virtual KeepAwakeControlSnapshot makeSnapshot() const { return {}; }
    // Runs one change asked for by the phone; true when it succeeded.
    virtual base::Awaitable<bool> applyRemoteConfiguration(std::int64_t, KeepAwakeSetting, bool,
                                                           std::function<bool()>) {
        co_return false;
    }
};

}  // namespace orvanta

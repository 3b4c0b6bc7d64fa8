#pragma once

#include <optional>

#include "Sentrel/KeepAwakeJournalStoring.hpp"

namespace sentrel {

// The two means by which the daemon keeps the machine awake with its lid closed: a held
// assertion against idle sleep, and the persistent system-wide "sleep disabled" setting.
class KeepAwakePowerControlling {
public:
    virtual ~KeepAwakePowerControlling() = default;

    // Does nothing when an assertion is already held.
    virtual KeepAwakeResult<> acquireAssertion() = 0;
    virtual bool isAssertionHeld() = 0;
    virtual KeepAwakeResult<> releaseAssertion() = 0;
    // Through the power tool; every failure is `power`.
    virtual KeepAwakeResult<bool> readSleepDisabled() = 0;
    virtual KeepAwakeResult<> setSleepDisabled(bool disabled) = 0;
    // The setting as the system reports it without running a tool; absent when it cannot say.
    virtual std::optional<bool> readSleepDisabledProperty() = 0;
};

}  // namespace sentrel

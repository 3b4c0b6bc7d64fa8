#pragma once

#include "Platform/SystemSleepMonitor.hpp"

namespace platform {

// Sleep and wake when a test says so.
class SimulatedSystemSleepMonitor final : public SystemSleepMonitor {
public:
    void simulateWillSleep() { report(SystemSleepEvent::willSleep); }
    void simulateDidWake() { report(SystemSleepEvent::didWake); }
    void allowSleep() override { ++allowSleepCount; }

    int allowSleepCount = 0;
};

}  // namespace platform

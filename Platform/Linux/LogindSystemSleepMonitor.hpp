#pragma once

#include <thread>

#include "Platform/SystemSleepMonitor.hpp"

struct sd_bus;
struct sd_bus_message;

namespace platform {

// Follows logind's PrepareForSleep signal on the system bus: true before the machine sleeps,
// false once it woke. Without a system bus or logind it reports nothing and costs nothing.
// The bus is served on a thread of its own; observers hear the events on their executors.
class LogindSystemSleepMonitor final : public SystemSleepMonitor {
public:
    LogindSystemSleepMonitor();
    ~LogindSystemSleepMonitor() override;

    LogindSystemSleepMonitor(const LogindSystemSleepMonitor&) = delete;
    LogindSystemSleepMonitor& operator=(const LogindSystemSleepMonitor&) = delete;

    // Whether the signal is being followed.
    bool isMonitoring() const { return thread_.joinable(); }

private:
    static int handleSignal(sd_bus_message* message, void* userdata, void* error);
    void run();

    sd_bus* bus_ = nullptr;
    int stopEvent_ = -1;
    std::thread thread_;
};

}  // namespace platform

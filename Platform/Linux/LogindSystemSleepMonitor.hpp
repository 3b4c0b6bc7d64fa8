#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Linux/SdBusThread.hpp"
#include "Platform/SystemSleepMonitor.hpp"

struct sd_bus;
struct sd_bus_message;

namespace platform {

// Follows logind's PrepareForSleep signal on the system bus: true before the machine sleeps,
// false once it woke. While it follows the signal it holds a sleep "delay" inhibitor, so logind
// waits (up to its own limit) until the owner called `allowSleep`; the hold is taken again after
// each wake. Without a system bus or logind it reports nothing and costs nothing. The bus is
// served on a thread of its own; observers hear the events on their executors.
class LogindSystemSleepMonitor final : public SystemSleepMonitor {
public:
    // None: the machine's system bus. Tests pass the address of a private bus.
    explicit LogindSystemSleepMonitor(std::optional<std::string> busAddress = std::nullopt);
    ~LogindSystemSleepMonitor() override;

    LogindSystemSleepMonitor(const LogindSystemSleepMonitor&) = delete;
    LogindSystemSleepMonitor& operator=(const LogindSystemSleepMonitor&) = delete;

    // Whether the signal is being followed.
    bool isMonitoring() const { return busThread_.isRunning(); }
    // Whether a delay inhibitor is held right now.
    bool holdsSleep() const;
    // Whether the lid was closed when logind announced the last sleep, i.e. the sleep comes from
    // closing the lid; read before the sleep is reported, so every observer of it sees the answer.
    // False when logind does not say.
    bool lastSleepWasClamshell() const { return lidClosedAtSleep_.load(); }

    void allowSleep() override;

private:
    static int handleSignal(sd_bus_message* message, void* userdata, void* error);
    static int handleInhibitReply(sd_bus_message* message, void* userdata, void* error);
    bool readLidClosed();
    void requestInhibitor();
    void releaseInhibitor();
    void run();

    sd_bus* bus_ = nullptr;
    SdBusThread busThread_;
    mutable std::mutex mutex_;
    int inhibitor_ = -1;         // the descriptor logind handed out; closing it releases the hold
    bool sleepPending_ = false;  // between PrepareForSleep(true) and the wake
    std::atomic<bool> lidClosedAtSleep_ = false;
};

}  // namespace platform

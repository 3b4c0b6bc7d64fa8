#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "Platform/NetworkPathMonitor.hpp"

namespace platform {

// Reads the path every few seconds on a thread of its own and reports it when it changed. The
// order of preference is the kernel's: interfaces carrying a default route by ascending metric,
// then the other running interfaces by name.
class PollingNetworkPathMonitor final : public NetworkPathMonitor {
public:
    explicit PollingNetworkPathMonitor(std::chrono::milliseconds interval = std::chrono::seconds(2),
                                       std::filesystem::path sysClassNet = "/sys/class/net",
                                       std::filesystem::path procNetRoute = "/proc/net/route");
    ~PollingNetworkPathMonitor() override;

    void start(UpdateHandler handler) override;
    void cancel() override;

    // One reading of the path, as the thread takes it.
    NetworkPath currentPath() const;

private:
    void run(UpdateHandler handler);

    std::chrono::milliseconds interval_;
    std::filesystem::path sysClassNet_;
    std::filesystem::path procNetRoute_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool cancelled_ = false;
    std::thread thread_;
};

}  // namespace platform

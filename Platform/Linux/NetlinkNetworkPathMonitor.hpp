#pragma once

#include <filesystem>
#include <mutex>
#include <thread>

#include "Platform/NetworkPathMonitor.hpp"

namespace platform {

// Follows the network path through the kernel's routing socket (rtnetlink): a thread of its own
// sleeps until a link, address or route changes and then reads the path again, reporting it when
// it changed. Nothing is polled. The path is the running interfaces (up, with a carrier) from
// getifaddrs, ordered as the kernel prefers them: those carrying a default route by ascending
// metric, then the others by name. Loopback is no network and is left out, unless asked for (a
// run that serves on loopback only). Everything is read in the network namespace of the thread
// that starts the monitor.
class NetlinkNetworkPathMonitor final : public NetworkPathMonitor {
public:
    struct Options {
        bool includeLoopback = false;
        // The routes of the reading thread's own namespace.
        std::filesystem::path procNetRoute = "/proc/thread-self/net/route";
        // Only for telling wireless interfaces apart.
        std::filesystem::path sysClassNet = "/sys/class/net";
    };

    NetlinkNetworkPathMonitor() : NetlinkNetworkPathMonitor(Options{}) {}
    explicit NetlinkNetworkPathMonitor(Options options);
    ~NetlinkNetworkPathMonitor() override;

    void start(UpdateHandler handler) override;
    void cancel() override;

    // One reading of the path, as the thread takes it.
    NetworkPath currentPath() const;

private:
    void run(const UpdateHandler& handler);

    Options options_;
    std::mutex mutex_;
    bool cancelled_ = false;
    int wakeFd_ = -1;
    std::thread thread_;
};

}  // namespace platform

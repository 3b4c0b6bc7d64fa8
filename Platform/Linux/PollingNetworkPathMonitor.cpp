/*
 * Reads the interfaces from sysfs and the default routes from the kernel's route table on a worker
 * thread, then waits out the interval before reading again. A path goes to the handler only when
 * it differs from the last one, so the first reading is always reported. The mutex and the
 * condition variable let cancel() cut the wait short, and once cancelled the monitor cannot be
 * started again.
 */
#include "Platform/Linux/PollingNetworkPathMonitor.hpp"

#include <net/if.h>
#include <net/if_arp.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <system_error>

namespace platform {

namespace {

// A missing, unreadable or empty file gives an empty word.
std::string readWord(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string word;
    in >> word;
    return word;
}

// sysfs writes link types in decimal and flags in hexadecimal with a "0x" prefix.
std::optional<long> readNumber(const std::filesystem::path& file) {
    auto word = readWord(file);
    if (word.empty()) return std::nullopt;
    char* end = nullptr;
    // Base 0 lets the prefix choose: "0x1003" reads as 4099 and "772" as 772. The check below
    // refuses a word with anything after the digits.
    long value = std::strtol(word.c_str(), &end, 0);
    if (end == word.c_str() || *end != '\0') return std::nullopt;
    return value;
}

// The smallest default-route metric of each interface.
std::map<std::string, long> defaultRouteMetrics(const std::filesystem::path& procNetRoute) {
    std::map<std::string, long> metrics;
    std::ifstream in(procNetRoute);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refCount, use;
        long metric = 0;
        if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric)) continue;
        if (destination != "00000000") continue;
        auto [slot, inserted] = metrics.try_emplace(name, metric);
        // A further default route on the same interface counts only if its metric is lower.
        if (!inserted) slot->second = std::min(slot->second, metric);
    }
    return metrics;
}

// The wireless folder is looked for first, since Wi-Fi links commonly have the Ethernet type as
// well. An unreadable type ends up as other.
NetworkInterfaceType interfaceType(const std::filesystem::path& folder) {
    std::error_code error;
    if (std::filesystem::is_directory(folder / "wireless", error)) return NetworkInterfaceType::wifi;
    auto type = readNumber(folder / "type");
    if (type == ARPHRD_LOOPBACK) return NetworkInterfaceType::loopback;
    if (type == ARPHRD_ETHER) return NetworkInterfaceType::wiredEthernet;
    return NetworkInterfaceType::other;
}

}  // namespace

PollingNetworkPathMonitor::PollingNetworkPathMonitor(std::chrono::milliseconds interval,
                                                     std::filesystem::path sysClassNet,
                                                     std::filesystem::path procNetRoute)
    : interval_(interval), sysClassNet_(std::move(sysClassNet)), procNetRoute_(std::move(procNetRoute)) {}

PollingNetworkPathMonitor::~PollingNetworkPathMonitor() {
    cancel();
}

NetworkPath PollingNetworkPathMonitor::currentPath() const {
    auto metrics = defaultRouteMetrics(procNetRoute_);
    std::vector<std::pair<long, NetworkPathInterface>> ranked;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty loop and so an empty
    // path, not an exception.
    for (const auto& item : std::filesystem::directory_iterator(sysClassNet_, error)) {
        // The entries are links to device folders, which is_directory follows; plain files such as
        // bonding_masters are passed over.
        if (!item.is_directory(error)) continue;
        auto name = item.path().filename().string();
        // A link that is not up and carrying (IFF_RUNNING shows as operstate "up") is not available.
        auto flags = readNumber(item.path() / "flags").value_or(0);
        // Only the word "down" excludes a link here: loopback and tunnels, which often report
        // "unknown", stay in.
        if ((flags & IFF_UP) == 0 || readWord(item.path() / "operstate") == "down") continue;
        // Without a default route the metric is the largest long, which sorts the link behind
        // those that have one.
        auto metric = metrics.contains(name) ? metrics[name] : std::numeric_limits<long>::max();
        ranked.emplace_back(metric, NetworkPathInterface{name, interfaceType(item.path())});
    }
    std::ranges::sort(ranked, [](const auto& a, const auto& b) {
        return std::tie(a.first, a.second.name) < std::tie(b.first, b.second.name);
    });
    NetworkPath path;
    for (auto& [metric, interface] : ranked) path.availableInterfaces.push_back(std::move(interface));
    return path;
}

void PollingNetworkPathMonitor::start(UpdateHandler handler) {
    std::lock_guard lock(mutex_);
    if (thread_.joinable() || cancelled_) return;
    thread_ = std::thread([this, handler = std::move(handler)] { run(handler); });
}

void PollingNetworkPathMonitor::cancel() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so the change cannot slip in between the worker's check of the flag
        // and its sleep, where the wake-up would be lost.
        cancelled_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void PollingNetworkPathMonitor::run(UpdateHandler handler) {
    std::optional<NetworkPath> last;
    std::unique_lock lock(mutex_);
    while (!cancelled_) {
        // Reading and reporting run unlocked, so a handler may call cancel() without deadlock.
        lock.unlock();
        auto path = currentPath();
        if (path != last) {
            handler(path);
            last = std::move(path);
        }
        lock.lock();
        wake_.wait_for(lock, interval_, [this] { return cancelled_; });
    }
}

}  // namespace platform

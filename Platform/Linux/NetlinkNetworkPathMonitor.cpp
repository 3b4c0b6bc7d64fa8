/*
 * Keeps a worker thread asleep in poll on two descriptors, an eventfd that cancel() writes to and
 * a routing socket whose messages serve only as a signal to read again. Each reading joins the
 * links from getifaddrs with the default-route metrics by interface name and sorts them, and the
 * handler hears of it only when it differs from the last one. The mutex guards the cancelled flag
 * and the start of the thread; currentPath() takes no lock, as it uses nothing but the options.
 * Cancelling is final: a later start() does nothing.
 */
#include "Platform/Linux/NetlinkNetworkPathMonitor.hpp"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>

namespace platform {

namespace {

// The smallest default-route metric of each interface.
std::map<std::string, long> pathDefaultRouteMetrics(const std::filesystem::path& procNetRoute) {
    std::map<std::string, long> metrics;
    std::ifstream in(procNetRoute);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refCount, use;
        long metric = 0;
        // A line with fewer than seven fields, or with a metric that is no number, is skipped.
        if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric)) continue;
        if (destination != "00000000") continue;
        // One interface can carry several default routes: with metrics 600 and then 100, the slot
        // first holds 600 and ends at 100.
        auto [slot, inserted] = metrics.try_emplace(name, metric);
        if (!inserted) slot->second = std::min(slot->second, metric);
    }
    return metrics;
}

// One interface merged from its getifaddrs entries. Without an AF_PACKET entry the hardware type
// stays empty, and the interface can no longer count as wired.
struct PathLink {
    unsigned int flags = 0;
    std::optional<unsigned short> hardwareType;
};

// Wireless is tested before the hardware type because Wi-Fi links commonly report ARPHRD_ETHER too
// and would otherwise pass as wired.
NetworkInterfaceType pathInterfaceType(const std::string& name, const PathLink& link,
                                       const std::filesystem::path& sysClassNet) {
    if ((link.flags & IFF_LOOPBACK) != 0) return NetworkInterfaceType::loopback;
    std::error_code error;
    // Interface names never hold a slash, so the name stays inside the folder.
    if (std::filesystem::is_directory(sysClassNet / name / "wireless", error))
        return NetworkInterfaceType::wifi;
    if (link.hardwareType == ARPHRD_ETHER) return NetworkInterfaceType::wiredEthernet;
    return NetworkInterfaceType::other;
}

// A socket on the kernel's routing messages about links, addresses and routes; -1 without one.
int openRoutingSocket() {
    const int socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (socket < 0) return -1;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups =
        RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

// Reads every message waiting; their content does not matter, only that something changed.
void drainRoutingSocket(int socket) {
    std::array<char, 8192> buffer{};
    for (;;) {
        // Once the queue is empty, recv fails with EAGAIN and the loop ends. A burst of messages
        // thus costs one new reading, not one each.
        const auto received = ::recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (received > 0) continue;
        // Overrun (ENOBUFS) lost some messages: the reading that follows covers them.
        if (received < 0 && (errno == EINTR || errno == ENOBUFS)) continue;
        return;
    }
}

}  // namespace

NetlinkNetworkPathMonitor::NetlinkNetworkPathMonitor(Options options) : options_(std::move(options)) {}

NetlinkNetworkPathMonitor::~NetlinkNetworkPathMonitor() {
    // The thread is joined before its wake descriptor is closed, so it does not poll a closed or
    // reused number.
    cancel();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

NetworkPath NetlinkNetworkPathMonitor::currentPath() const {
    std::map<std::string, PathLink> links;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        // getifaddrs lists an interface once per address and once for the link itself, so a link
        // with one IPv4 and one IPv6 address comes up three times. Only the link entry holds the
        // hardware type.
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_name == nullptr) continue;
            auto& link = links[entry->ifa_name];
            link.flags |= entry->ifa_flags;
            if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_PACKET)
                link.hardwareType = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr)->sll_hatype;
        }
        ::freeifaddrs(list);
    }
    const auto metrics = pathDefaultRouteMetrics(options_.procNetRoute);
    std::vector<std::pair<long, NetworkPathInterface>> ranked;
    for (const auto& [name, link] : links) {
        // Up and carrying: a link without a carrier (a cable out, a radio not associated) is no path.
        if ((link.flags & IFF_UP) == 0 || (link.flags & IFF_RUNNING) == 0) continue;
        if ((link.flags & IFF_LOOPBACK) != 0 && !options_.includeLoopback) continue;
        const auto metric = metrics.find(name);
        // The largest long puts links without a default route last: metrics 600 for wlan0, 100 for
        // eth0 and none for tun0 give eth0, wlan0, tun0.
        ranked.emplace_back(metric != metrics.end() ? metric->second : std::numeric_limits<long>::max(),
                            NetworkPathInterface{name, pathInterfaceType(name, link, options_.sysClassNet)});
    }
    std::ranges::sort(ranked, [](const auto& a, const auto& b) {
        return std::tie(a.first, a.second.name) < std::tie(b.first, b.second.name);
    });
    NetworkPath path;
    for (auto& [metric, interface] : ranked) path.availableInterfaces.push_back(std::move(interface));
    return path;
}

void NetlinkNetworkPathMonitor::start(UpdateHandler handler) {
    std::lock_guard lock(mutex_);
    if (thread_.joinable() || cancelled_) return;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Without a way to end the thread there is no thread.
    if (wakeFd_ < 0) return;
    thread_ = std::thread([this, handler = std::move(handler)] { run(handler); });
}

// The lock is released before the join because run() takes it on each turn and could not finish
// otherwise. A handler may cancel from the worker thread itself, which must not join itself.
void NetlinkNetworkPathMonitor::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        if (wakeFd_ >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
        }
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void NetlinkNetworkPathMonitor::run(const UpdateHandler& handler) {
    // Listening starts before the first reading, so no change between the two is missed.
    const int routing = openRoutingSocket();
    std::optional<NetworkPath> last;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) break;
        }
        auto path = currentPath();
        if (path != last) {
            handler(path);
            last = std::move(path);
        }
        // Without the routing socket the first reading stays the answer.
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {routing, POLLIN, 0}};
        if (::poll(fds, routing >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
        // The eventfd is not read back, so it stays readable and ends the loop even when cancel()
        // wrote before poll began.
        if (fds[0].revents != 0) break;
        // Emptied before the next reading: a change that comes during that reading queues a new
        // message and wakes the next poll.
        if (routing >= 0) drainRoutingSocket(routing);
    }
    if (routing >= 0) ::close(routing);
}

}  // namespace platform

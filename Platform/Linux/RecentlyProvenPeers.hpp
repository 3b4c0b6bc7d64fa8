#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

namespace platform {

// The peer addresses from which a connection lately proved one of the listener's keys, and the
// IPv6 /64s they lie in. Only a key holder adds to it, so a stranger cannot grow it, however many
// addresses he takes; the oldest entry gives way once it is full. The transport keeps one for all
// its listeners, so a listener rebuilt for new keys still knows where its phones are. Transport
// thread only.
class RecentlyProvenPeers {
public:
    // How the handshake pool ranks a peer: a stranger gives way before a peer whose /64 proved a
    // key lately, and both before one whose own address did.
    enum class Standing { stranger, prefixProven, addressProven };

    // A phone's address outlives a night's sleep on its network; past a day it may well be
    // someone else's.
    static constexpr double memorySeconds = 24 * 60 * 60;
    static constexpr std::size_t capacity = 64;

    // `address` as the pool knows it (`peerAddressText`); `now` in seconds of a monotonic clock.
    void noteProven(const std::string& address, double now);
    Standing standingOf(const std::string& address, double now) const;

private:
    using Table = std::unordered_map<std::string, double>;
    static void remember(Table& table, const std::string& key, double now);
    static bool recent(const Table& table, const std::string& key, double now);

    Table addresses_;
    Table prefixes_;
};

}  // namespace platform

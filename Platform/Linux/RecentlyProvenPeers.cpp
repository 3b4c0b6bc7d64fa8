/*
 * Remembers when addresses, and the /64 prefixes derived from them, last proved a key, and ranks a
 * peer by its strongest recent match, the exact address before the prefix.
 */
#include "Platform/Linux/RecentlyProvenPeers.hpp"

#include <algorithm>

#include "Platform/Linux/PeerAddress.hpp"

namespace platform {

void RecentlyProvenPeers::noteProven(const std::string& address, double now) {
    if (address.empty()) return;
    remember(addresses_, address, now);
    if (auto prefix = peerPrefix64Text(address); !prefix.empty()) remember(prefixes_, prefix, now);
}

RecentlyProvenPeers::Standing RecentlyProvenPeers::standingOf(const std::string& address, double now) const {
    if (address.empty()) return Standing::stranger;
    if (recent(addresses_, address, now)) return Standing::addressProven;
    if (auto prefix = peerPrefix64Text(address); !prefix.empty() && recent(prefixes_, prefix, now))
        return Standing::prefixProven;
    return Standing::stranger;
}

// A known key only gets a new time, even in a full table; a 65th key first pushes out the one with
// the oldest time.
void RecentlyProvenPeers::remember(Table& table, const std::string& key, double now) {
    if (!table.contains(key) && table.size() >= capacity) {
        table.erase(std::ranges::min_element(table, {}, [](const auto& entry) { return entry.second; }));
    }
    table[key] = now;
}

bool RecentlyProvenPeers::recent(const Table& table, const std::string& key, double now) {
    auto found = table.find(key);
    // An entry exactly 86400 seconds old no longer counts; it stays stored until refreshed or
    // pushed out.
    return found != table.end() && now - found->second < memorySeconds;
}

}  // namespace platform

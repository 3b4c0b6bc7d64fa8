/*
 * Turns the computer's network interfaces into the short, ordered list of addresses offered to the
 * phone. Enumeration drops interfaces and hosts that cannot serve, then the ordering step keeps
 * one address per interface and family, sorts by preference and cuts the list to its limit. The
 * result depends on the set of addresses and the preferred names, not on the order in which the
 * system lists the addresses.
 */
#include "Orvantis/Pairing/PairingEndpointSelection.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <tuple>

#include "Base/AsciiText.hpp"

namespace orvanta {

namespace {

using Family = PairingBootstrapInterfaceAddress::Family;

// An unlisted interface gets the largest possible position, so it sorts after the listed ones.
std::size_t positionOf(const PairingInterfacePreference& preference, const std::string& name) {
    auto found = preference.find(name);
    return found == preference.end() ? std::numeric_limits<std::size_t>::max() : found->second;
}

// An empty type equals neither constant, so an unknown interface falls through to no kind.
std::optional<PairingBootstrapInterfaceKind> kindFrom(std::optional<platform::InterfaceFunctionalType> type) {
    if (type == platform::InterfaceFunctionalType::wired) return PairingBootstrapInterfaceKind::wired;
    if (type == platform::InterfaceFunctionalType::wifi) return PairingBootstrapInterfaceKind::wifi;
    return std::nullopt;
}

}  // namespace

bool isNumericIPAddress(std::string_view host) {
    std::string text(host);  // inet_pton needs a terminated string
    in_addr v4{};
    // inet_pton returns 1 only on success; 0 means the text is not an address and -1 an
    // unsupported family, so a plain truth test would accept -1.
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return true;
    in6_addr v6{};
    return inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

// Rejects unspecified, loopback and link-local addresses by their text. The caller supplies the
// family, and the text is not parsed here. IPv6 is lowercased first so that "FE80::1" is caught as
// well.
bool isUsablePairingHost(std::string_view host, Family family) {
    if (host.empty()) return false;
    if (family == Family::ipv4) {
        return host != "0.0.0.0" && !host.starts_with("127.") && !host.starts_with("169.254.");
    }
    auto lower = base::asciiLowercased(host);
    // A zone ("%eth0") names an interface of this computer; it means nothing to the phone and
    // the code's payload does not allow it.
    return lower != "::" && lower != "::1" && !lower.starts_with("fe80:") &&
           lower.find('%') == std::string::npos;
}

// Compares position, then name, family and host text, so two addresses tie only when all of these
// are equal. With the preference en1, en0, the order is en1 (0), en0 (1), then unlisted interfaces
// by name.
bool pairingInterfaceAddressPrecedes(const PairingBootstrapInterfaceAddress& a,
                                     const PairingBootstrapInterfaceAddress& b,
                                     const PairingInterfacePreference& preference) {
    return std::tuple(positionOf(preference, a.interfaceName), std::string_view(a.interfaceName),
                      static_cast<int>(a.family), std::string_view(a.host)) <
           std::tuple(positionOf(preference, b.interfaceName), std::string_view(b.interfaceName),
                      static_cast<int>(b.family), std::string_view(b.host));
}

std::vector<PairingEndpoint> orderedPairingEndpoints(
    const std::vector<PairingBootstrapInterfaceAddress>& candidates,
    const std::vector<std::string>& preferredInterfaceNames, std::uint16_t port, int limit) {
    if (port == 0 || limit <= 0) return {};
    PairingInterfacePreference preference;
    for (std::size_t i = 0; i < preferredInterfaceNames.size(); ++i) {
        // try_emplace keeps the first position of a repeated name: en0, en1, en0 gives en0
        // position 0 and en1 position 1.
        preference.try_emplace(preferredInterfaceNames[i], i);
    }
    // One address per interface and family: the smallest host text, whatever order they came in.
    std::map<std::pair<std::string, Family>, PairingBootstrapInterfaceAddress> kept;
    for (const auto& candidate : candidates) {
        auto [slot, inserted] = kept.try_emplace({candidate.interfaceName, candidate.family}, candidate);
        if (!inserted && candidate.host < slot->second.host) slot->second = candidate;
    }
    std::vector<PairingBootstrapInterfaceAddress> ordered;
    for (auto& [key, candidate] : kept) ordered.push_back(std::move(candidate));
    std::ranges::sort(ordered, [&](const auto& a, const auto& b) {
        return pairingInterfaceAddressPrecedes(a, b, preference);
    });
    // The cut comes after the sort, so the least preferred addresses are the ones lost. The cast
    // is sound because limits of zero or less returned early.
    if (ordered.size() > static_cast<std::size_t>(limit)) ordered.resize(static_cast<std::size_t>(limit));
    std::vector<PairingEndpoint> endpoints;
    for (const auto& candidate : ordered) endpoints.push_back({candidate.host, port});
    return endpoints;
}

std::vector<PairingEndpoint> pairingBootstrapInterfaceEndpoints(
    std::uint16_t port, const std::vector<std::string>& preferredInterfaceNames,
    platform::NetworkInterfaces& interfaces) {
    if (port == 0) return {};
    auto entries = interfaces.addresses();
    if (!entries || entries->empty()) return {};
    std::set<std::string, std::less<>> preferred(preferredInterfaceNames.begin(),
                                                 preferredInterfaceNames.end());
    // Each interface's kind is asked once per enumeration, however many addresses it has.
    std::map<std::string, PairingBootstrapInterfaceKind, std::less<>> kinds;
    std::set<PairingBootstrapInterfaceAddress> candidates;
    for (const auto& entry : *entries) {
        bool qualifies =
            entry.up && entry.broadcast && entry.running && !entry.loopback && !entry.pointToPoint;
        if (!qualifies || entry.name.empty() || !entry.hasAddress) continue;
        std::optional<PairingBootstrapInterfaceKind> kind;
        if (auto cached = kinds.find(entry.name); cached != kinds.end()) {
            kind = cached->second;
        } else {
            kind = kindFrom(interfaces.functionalType(entry.name));
            // An interface of another type counts as wired only when the current path prefers it.
            if (!kind && preferred.contains(entry.name)) kind = PairingBootstrapInterfaceKind::wired;
            if (!kind) continue;
            kinds.emplace(entry.name, *kind);
        }
        // Other families must be dropped before the next line, which treats whatever is not IPv4
        // as IPv6.
        if (entry.family == platform::InterfaceAddressFamily::other || !entry.numericHost) continue;
        auto family = entry.family == platform::InterfaceAddressFamily::ipv4 ? Family::ipv4 : Family::ipv6;
        if (!isUsablePairingHost(*entry.numericHost, family)) continue;
        candidates.insert({entry.name, *kind, family, *entry.numericHost});
    }
    return orderedPairingEndpoints({candidates.begin(), candidates.end()}, preferredInterfaceNames, port,
                                   static_cast<int>(maximumPairingEndpoints));
}

}  // namespace orvanta

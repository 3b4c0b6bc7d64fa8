/*
 * Checks the content of the pairing QR code and the choice of network addresses that go into it.
 * The payload tests change one field of a valid payload at a time and then fix its exact JSON
 * text. The endpoint tests go from the inside out: first whether a single host is usable, then how
 * candidates are ordered and cut, and last the whole path from a fake interface list to finished
 * endpoints. Ports and interface names are plain inputs, so nothing depends on the machine's real
 * network.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "Base/Base64.hpp"
#include "Orvantis/Pairing/PairingEndpointSelection.hpp"
#include "Orvantis/Pairing/PairingQRCodePayloadV2.hpp"
#include "Platform/Simulated/FakeNetworkInterfaces.hpp"

namespace {

using namespace orvanta;
using platform::FakeNetworkInterfaces;
using platform::InterfaceFunctionalType;

// The lifetime is 600,000 ms, exactly the longest allowed, so adding a single millisecond is
// enough to make the payload invalid.
PairingQRCodePayloadV2 validPayload() {
    return PairingQRCodePayloadV2{
        .version = 2,
        .macID = "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d",
        .macName = "Studio",
        .sessionID = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b",
        .issuedAtMilliseconds = 1'700'000'000'000,
        .expiresAtMilliseconds = 1'700'000'600'000,
        .bootstrapKey = base::base64Encode(base::Bytes(32, 0xB0)),
        .endpoints = {{"192.168.1.20", 50505}},
    };
}

// Each row changes a valid payload and says whether it must still be valid. Most rules are tested
// on both sides of their limit.
TEST(PairingQRCodePayload, ValidationRules) {
    struct Case {
        const char* name;
        std::function<void(PairingQRCodePayloadV2&)> change;
        bool valid;
    };
    constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
    constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
    // The lifetime may run from 1 to 600,000 ms. Keys of 31, 32 and 33 bytes all encode to 44
    // Base64 characters, so only the decoded length can tell them apart. A name needs one
    // character that isn't white space, where U+00A0 and U+3000 count as white space, but spaces
    // around it are fine. Hosts must be complete numeric addresses without a zone. One to eight
    // endpoints are allowed, and copies of the same one are not refused.
    std::vector<Case> cases = {
        {"as made", [](auto&) {}, true},
        {"version 1", [](auto& p) { p.version = 1; }, false},
        {"upper-case Mac ID", [](auto& p) { p.macID = "0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D"; }, true},
        {"Mac ID in braces", [](auto& p) { p.macID = "{" + p.macID + "}"; }, false},
        {"session ID not a UUID", [](auto& p) { p.sessionID = "session"; }, false},
        {"name of spaces and line breaks", [](auto& p) { p.macName = " \n\t\u00a0\u3000"; }, false},
        {"name with spaces around it", [](auto& p) { p.macName = "  Studio  "; }, true},
        {"lifetime of exactly ten minutes", [](auto&) {}, true},
        {"one millisecond more", [](auto& p) { p.expiresAtMilliseconds += 1; }, false},
        {"no lifetime", [](auto& p) { p.expiresAtMilliseconds = p.issuedAtMilliseconds; }, false},
        {"one millisecond", [](auto& p) { p.expiresAtMilliseconds = p.issuedAtMilliseconds + 1; }, true},
        {"negative lifetime", [](auto& p) { std::swap(p.issuedAtMilliseconds, p.expiresAtMilliseconds); },
         false},
        {"overflowing difference",
         [](auto& p) {
             // The true difference is 2^64 - 1, which doesn't fit a signed 64-bit number. A plain
             // subtraction would overflow, so the rule has to reject this without relying on its
             // result.
             p.issuedAtMilliseconds = int64Min;
             p.expiresAtMilliseconds = int64Max;
         },
         false},
        {"31-byte key", [](auto& p) { p.bootstrapKey = base::base64Encode(base::Bytes(31, 1)); }, false},
        {"33-byte key", [](auto& p) { p.bootstrapKey = base::base64Encode(base::Bytes(33, 1)); }, false},
        {"key with a line break", [](auto& p) { p.bootstrapKey.insert(20, "\n"); }, false},
        {"no endpoints", [](auto& p) { p.endpoints.clear(); }, false},
        {"eight endpoints", [](auto& p) { p.endpoints.assign(8, p.endpoints[0]); }, true},
        {"nine endpoints", [](auto& p) { p.endpoints.assign(9, p.endpoints[0]); }, false},
        {"port 0", [](auto& p) { p.endpoints[0].port = 0; }, false},
        {"host name", [](auto& p) { p.endpoints[0].host = "studio.local"; }, false},
        {"IPv6 host", [](auto& p) { p.endpoints[0].host = "fd00::1"; }, true},
        {"IPv6 host with a zone", [](auto& p) { p.endpoints[0].host = "fe80::1%en0"; }, false},
        {"space inside the host", [](auto& p) { p.endpoints[0].host = "192.168. 1.20"; }, false},
        {"host ending in a space", [](auto& p) { p.endpoints[0].host = "192.168.1.20 "; }, false},
        {"short IPv4 form", [](auto& p) { p.endpoints[0].host = "10.1"; }, false},
    };
    for (const auto& c : cases) {
        // A new payload for every row keeps one row's change from reaching the next.
        auto payload = validPayload();
        c.change(payload);
        EXPECT_EQ(payload.isValid(), c.valid) << c.name;
    }
}

// Compares the whole text, so a change in key order, spacing or number format shows up here even
// if the result would still parse to the same payload.
TEST(PairingQRCodePayload, JsonTextIsCompactSortedAndRoundTrips) {
    auto payload = validPayload();
    // The outer spaces must survive both writing and reading: the name is checked but not trimmed.
    payload.macName = "  Studio  ";
    // Keys are sorted, but the endpoints keep the order they were given in, which carries the
    // preference between them.
    payload.endpoints = {{"192.168.1.20", 50505}, {"fd00::1", 50505}};
    auto text = payload.jsonData();
    ASSERT_TRUE(text);
    EXPECT_EQ(
        *text,
        "{\"bootstrapKey\":\"" + payload.bootstrapKey +
            "\",\"endpoints\":[{\"host\":\"192.168.1.20\",\"port\":50505},{\"host\":\"fd00::1\","
            "\"port\":50505}],\"expiresAtMilliseconds\":1700000600000,\"issuedAtMilliseconds\":"
            "1700000000000,\"macID\":\"0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d\",\"macName\":\"  Studio  \","
            "\"sessionID\":\"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b\",\"version\":2}");
    auto decoded = PairingQRCodePayloadV2::fromJson(*base::parseJson(*text));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, payload);

    auto json = *base::parseJson(*text);
    // Unlike the optional fields of the bootstrap messages, a missing key here makes the whole
    // payload unreadable.
    json.erase("endpoints");
    EXPECT_FALSE(PairingQRCodePayloadV2::fromJson(json)) << "every field is required";
}

// A host must be reachable from another device, which rules out unspecified, loopback and
// link-local addresses as well as empty text. The fe80 prefix is recognised in either case. A zone
// such as %eth0 has meaning only on the machine that wrote it, so it spoils even an otherwise
// usable address.
TEST(PairingEndpointSelection, UsableHosts) {
    using Family = PairingBootstrapInterfaceAddress::Family;
    struct Case {
        const char* host;
        Family family;
        bool usable;
    };
    for (const auto& c : std::vector<Case>{{"", Family::ipv4, false},
                                           {"0.0.0.0", Family::ipv4, false},
                                           {"127.0.0.1", Family::ipv4, false},
                                           {"169.254.10.1", Family::ipv4, false},
                                           {"192.168.1.2", Family::ipv4, true},
                                           {"::", Family::ipv6, false},
                                           {"::1", Family::ipv6, false},
                                           {"fe80::1", Family::ipv6, false},
                                           {"FE80::1", Family::ipv6, false},
                                           {"fd00::1", Family::ipv6, true},
                                           {"fd00::1%eth0", Family::ipv6, false}}) {
        EXPECT_EQ(isUsablePairingHost(c.host, c.family), c.usable) << c.host;
    }
}

// Candidates are reduced to one address for each interface and family, then sorted by the
// preferred interface names; interfaces not named there follow in order of name, and IPv4 comes
// before IPv6 within an interface.
TEST(PairingEndpointSelection, OneAddressPerInterfaceAndFamilyPreferredFirst) {
    using Family = PairingBootstrapInterfaceAddress::Family;
    using Kind = PairingBootstrapInterfaceKind;
    std::vector<PairingBootstrapInterfaceAddress> candidates = {
        {"eth0", Kind::wired, Family::ipv6, "fd00::9"},
        {"eth0", Kind::wired, Family::ipv4, "10.0.0.20"},
        {"eth0", Kind::wired, Family::ipv4, "10.0.0.100"},  // smaller as text
        {"wlan0", Kind::wifi, Family::ipv4, "192.168.1.5"},
        {"usb1", Kind::wired, Family::ipv4, "172.16.0.2"},
        {"bridge0", Kind::wired, Family::ipv4, "172.17.0.2"},
    };
    auto endpoints = orderedPairingEndpoints(candidates, {"wlan0", "eth0", "wlan0"}, 7000, 8);
    EXPECT_EQ(endpoints, (std::vector<PairingEndpoint>{{"192.168.1.5", 7000},
                                                       {"10.0.0.100", 7000},
                                                       {"fd00::9", 7000},
                                                       {"172.17.0.2", 7000},
                                                       {"172.16.0.2", 7000}}));
    // The system may list interfaces in any order, so the same candidates reversed must give the
    // same endpoints.
    std::ranges::reverse(candidates);
    EXPECT_EQ(orderedPairingEndpoints(candidates, {"wlan0", "eth0"}, 7000, 8), endpoints)
        << "the input order does not matter";
    // Port 0 and a limit of 0 each leave nothing to offer, even with good candidates.
    EXPECT_TRUE(orderedPairingEndpoints(candidates, {}, 0, 8).empty());
    EXPECT_TRUE(orderedPairingEndpoints(candidates, {}, 7000, 0).empty());

    // Five interfaces with two addresses each make ten endpoints. A limit of eight keeps en0 to
    // en3 in full, so the last one kept is the IPv6 address of en3.
    std::vector<PairingBootstrapInterfaceAddress> ten;
    for (int i = 0; i < 5; ++i) {
        auto name = "en" + std::to_string(i);
        ten.push_back({name, Kind::wired, Family::ipv4, "10.0.0." + std::to_string(i + 1)});
        ten.push_back({name, Kind::wired, Family::ipv6, "fd00::" + std::to_string(i + 1)});
    }
    auto limited = orderedPairingEndpoints(ten, {}, 7000, 8);
    ASSERT_EQ(limited.size(), 8u);
    EXPECT_EQ(limited.back().host, "fd00::4") << "en4 sorts last and is the one cut off";
}

// Runs the whole path over a fake list in which entries fail for different reasons: loopback, not
// running, point-to-point, no numeric address, link-local, or a type that is neither wired nor
// Wi-Fi.
TEST(PairingEndpointSelection, EnumerationFiltersInterfacesAndAsksEachKindOnce) {
    FakeNetworkInterfaces interfaces;
    auto loopback = FakeNetworkInterfaces::usable("lo", "127.0.0.1");
    loopback.loopback = true;
    auto down = FakeNetworkInterfaces::usable("eth1", "10.9.9.9");
    down.running = false;
    auto tunnel = FakeNetworkInterfaces::usable("tun0", "10.8.0.2");
    tunnel.pointToPoint = true;
    auto unformatted = FakeNetworkInterfaces::usable("eth0", "x");
    // An entry without a numeric address must be skipped without affecting the other eth0 entries.
    unformatted.numericHost.reset();
    interfaces.entries = std::vector{
        loopback,
        FakeNetworkInterfaces::usable("eth0", "192.168.1.30"),
        FakeNetworkInterfaces::usable("eth0", "fe80::1"),
        FakeNetworkInterfaces::usable("eth0", "fd00::30"),
        unformatted,
        FakeNetworkInterfaces::usable("wlan0", "192.168.1.40"),
        FakeNetworkInterfaces::usable("wlan0", "169.254.3.3"),
        down,
        tunnel,
        FakeNetworkInterfaces::usable("wwan0", "100.64.0.7"),  // cellular: neither wired nor Wi-Fi
    };
    interfaces.types = {{"eth0", InterfaceFunctionalType::wired},
                        {"wlan0", InterfaceFunctionalType::wifi},
                        {"wwan0", InterfaceFunctionalType::other}};

    // wlan0 comes first because it is preferred, and its 169.254 address is dropped. eth0 keeps
    // one address of each family. wwan0 is missing because its type is "other" and it isn't named
    // here.
    auto endpoints = pairingBootstrapInterfaceEndpoints(9000, {"wlan0", "eth0"}, interfaces);
    EXPECT_EQ(endpoints, (std::vector<PairingEndpoint>{
                             {"192.168.1.40", 9000}, {"192.168.1.30", 9000}, {"fd00::30", 9000}}));
    // eth0 has four entries but its type is asked for once. lo is ruled out by its flags before
    // any type is needed, so it isn't asked about at all.
    EXPECT_EQ(interfaces.typeQueries["eth0"], 1);
    EXPECT_EQ(interfaces.typeQueries["wlan0"], 1);
    EXPECT_EQ(interfaces.typeQueries.count("lo"), 0u);

    auto withCellular = pairingBootstrapInterfaceEndpoints(9000, {"wwan0"}, interfaces);
    EXPECT_EQ(withCellular.front(), (PairingEndpoint{"100.64.0.7", 9000}))
        << "an interface of another type qualifies when the path prefers it";

    // Set back to zero so that the count below covers only the call with port 0.
    interfaces.addressReads = 0;
    EXPECT_TRUE(pairingBootstrapInterfaceEndpoints(0, {}, interfaces).empty());
    EXPECT_EQ(interfaces.addressReads, 0) << "port 0 reads nothing";
    // No list at all, as opposed to an empty one, must also end in no endpoints.
    interfaces.entries.reset();
    EXPECT_TRUE(pairingBootstrapInterfaceEndpoints(9000, {}, interfaces).empty());
}

}  // namespace

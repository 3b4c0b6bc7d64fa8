/*
 * Builds the service name, type and TXT data with which a remote identity is advertised on each
 * lane. The computer name is first prefixed and cut to length; makeAdvertisedService then takes
 * the finished name, picks the record for the lane and encodes it. Identifiers in the records are
 * derived from the identity, so they stay the same as long as it does.
 */
#include "Tarnwick/RemoteAdvertisement.hpp"

#include <algorithm>

#include "Base/Crypto.hpp"
#include "Base/Graphemes.hpp"
#include "Tarnwick/CompanionCrypto.hpp"
#include "Tarnwick/RemoteAddressHashes.hpp"

namespace tarnwick {
namespace {

// Exclusive: a name may take at most 63 bytes, the limit of a DNS label.
constexpr std::size_t nameLimit = 64;
constexpr std::string_view namePrefix = "Orvantis \u00b7 ";
constexpr std::string_view deviceModel = "AppleTV14,1";
constexpr std::string_view sourceVersion = "715.2";

// The address appears twice, with colons in rpBA and without them in rpHA, and both come from the
// same text so that they agree. The airPlayRecord derives its deviceid from the same identifier,
// so it matches rpBA too.
std::map<std::string, std::string> companionRecord(const RemoteIdentity& identity) {
    const auto mac = pseudoMACAddress(identity.identifier);
    auto macText = colonHex(mac);
    auto bare = macText;
    std::erase(bare, ':');
    return {
        {"rpAD", keyedAddressHash(identity.identifier, identity.signingKey)},
        {"rpBA", macText},
        {"rpFl", "0x36782"},
        {"rpHA", bare},
        {"rpHI", hexHashPrefix("rpHI:", identity.identifier, 6)},
        {"rpHN", hexHashPrefix("rpHN:", identity.identifier, 6)},
        {"rpMac", "1"},
        {"rpMd", std::string(deviceModel)},
        {"rpVr", std::string(sourceVersion)},
    };
}

std::map<std::string, std::string> mediaRemoteRecord(const RemoteIdentity& identity, std::string_view name,
                                                     bool allowPairing) {
    return {
        {"AllowPairing", allowPairing ? "YES" : "NO"},
        {"LocalAirPlayReceiverPairingIdentity", hexHashPrefix("airplay-identity:", identity.identifier, 8)},
        {"ModelName", "Apple TV"},
        {"Name", std::string(name)},
        {"SystemBuildVersion", "22K160"},
        {"UniqueIdentifier", identity.identifier},
    };
}

std::map<std::string, std::string> airPlayRecord(const RemoteIdentity& identity, std::string_view name) {
    const auto publicKey = ed25519PublicKey(identity.signingKey);
    return {
        {"deviceid", colonHex(pseudoMACAddress(identity.identifier))},
        {"features", "0x5A7FFFF7,0x1E"},
        {"flags", "0x44"},
        {"model", std::string(deviceModel)},
        {"name", std::string(name)},
        {"pi", identity.identifier},
        // An unusable signing key empties only this value; the services still go out.
        {"pk", publicKey ? base::hexEncode(*publicKey) : std::string()},
        {"srcvers", std::string(sourceVersion)},
        {"vv", "2"},
    };
}

}  // namespace

// The views point at string literals and stay valid. A value outside the enumeration gives an
// empty type.
std::string_view rawValue(Lane lane) {
    switch (lane) {
        case Lane::companion: return "_companion-link._tcp";
        case Lane::mrp: return "_mediaremotetv._tcp";
        case Lane::airplay: return "_airplay._tcp";
    }
    return "";
}

std::string cutAdvertisedName(std::string_view name) {
    if (name.size() < nameLimit) return std::string(name);
    auto count = base::graphemeCount(name);
    if (!count) {
        // Not UTF-8: cut bytes, never leaving a partial sequence at the end.
        std::size_t end = nameLimit - 1;
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
        return std::string(name.substr(0, end));
    }
    // Drops one whole grapheme at a time from the end, so an accent or a joined emoji is never
    // split. The first prefix under the limit is thus the longest that fits.
    while (*count > 0) {
        --*count;
        auto prefix = base::graphemePrefix(name, *count);
        if (prefix && prefix->size() < nameLimit) return std::string(*prefix);
    }
    return {};
}

// The prefix takes 12 bytes in UTF-8, which leaves 51 for the computer name before cutting starts.
std::string makeAdvertisedName(std::string_view computerName) {
    return cutAdvertisedName(std::string(namePrefix) + std::string(computerName));
}

// Hashing the prefix together with the text makes the same identifier give unrelated values for
// different fields. The count is in digest bytes, so 6 yields 12 digits, and it is capped at the
// digest's size.
std::string hexHashPrefix(std::string_view prefix, std::string_view text, std::size_t count) {
    const auto input = std::string(prefix) + std::string(text);
    const auto digest = base::sha256(base::asBytes(input));
    std::string out;
    for (const auto& part : hexStrings(std::span(digest).first(std::min(count, digest.size())))) out += part;
    return out;
}

base::Bytes encodeTXTRecord(const std::map<std::string, std::string>& entries) {
    base::Bytes record;
    for (const auto& [key, value] : entries) {
        const auto entry = key + "=" + value;
        // The length prefix is a single byte, so a longer entry cannot be expressed and is left
        // out of the record, though it stays in the map. "rpMac=1" is written as 07 and its seven
        // characters.
        if (entry.size() > 255) continue;
        record.push_back(static_cast<std::uint8_t>(entry.size()));
        record.insert(record.end(), entry.begin(), entry.end());
    }
    return record;
}

// The name is used as given, so it should already have been cut. Only the mrp lane looks at
// allowPairing.
AdvertisedService makeAdvertisedService(Lane lane, const RemoteIdentity& identity, std::string_view name,
                                        bool allowPairing) {
    AdvertisedService service;
    service.name = std::string(name);
    service.type = std::string(rawValue(lane));
    switch (lane) {
        case Lane::companion: service.txt = companionRecord(identity); break;
        case Lane::mrp: service.txt = mediaRemoteRecord(identity, name, allowPairing); break;
        case Lane::airplay: service.txt = airPlayRecord(identity, name); break;
    }
    service.txtRecord = encodeTXTRecord(service.txt);
    return service;
}

}  // namespace tarnwick

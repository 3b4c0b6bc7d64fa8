#pragma once

#include <map>
#include <string>
#include <string_view>

#include "Base/Bytes.hpp"
#include "Tarnwick/RemoteHostValues.hpp"

namespace tarnwick {

// The three services the host listens on, in the order they are built.
enum class Lane { companion, mrp, airplay };

inline constexpr Lane allLanes[] = {Lane::companion, Lane::mrp, Lane::airplay};

// The lane's DNS-SD service type.
std::string_view rawValue(Lane lane);

// One lane's advertisement as the phone reads it.
struct AdvertisedService {
    std::string name;
    std::string type;
    std::string domain = "local.";
    // The TXT entries by key; `txtRecord` is their wire form.
    std::map<std::string, std::string> txt;
    base::Bytes txtRecord;

    bool operator==(const AdvertisedService&) const = default;
};

// "Orvantis · " and the computer's name, cut on whole characters to fewer than 64 UTF-8 bytes.
std::string makeAdvertisedName(std::string_view computerName);
// The text cut on whole characters until its UTF-8 form is shorter than 64 bytes.
std::string cutAdvertisedName(std::string_view name);

// Upper-case hex of the first `count` bytes of SHA-256(prefix + text).
std::string hexHashPrefix(std::string_view prefix, std::string_view text, std::size_t count);

// DNS-SD TXT wire form: entries in key order, each a length byte and "key=value"; an entry
// longer than 255 bytes is left out.
base::Bytes encodeTXTRecord(const std::map<std::string, std::string>& entries);

// `allowPairing`: a pairing window is open (only the media-remote record says so).
AdvertisedService makeAdvertisedService(Lane lane, const RemoteIdentity& identity, std::string_view name,
                                        bool allowPairing);

}  // namespace tarnwick

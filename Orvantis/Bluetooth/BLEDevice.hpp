#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Base/Json.hpp"
#include "Base/Uuid.hpp"

namespace orvanta {

// One Bluetooth LE device as the proximity feature knows it: a picker row or the monitored
// device. Records are the same device exactly when their identifiers are equal.
struct BLEDevice {
    base::Uuid id;
    std::string name{};
    std::optional<std::string> macAddress{};
    std::int64_t lastRSSI = 0;
    // Seconds since 1970.
    double lastSeen = 0;
    bool isMonitored = false;

    bool operator==(const BLEDevice& other) const { return id == other.id; }

    // The name, or for a nameless device the "unknown device" text filled with the first eight
    // characters of its identifier; `unknownDevice` formats that text.
    std::string displayName(const std::function<std::string(const std::string&)>& unknownDevice) const;
    // 0 (excellent) to 4 (very weak); a positive reading, which means "no reading", is 4.
    int signalLevel() const;
    static std::string_view signalLevelTextKey(int level);

    base::Json toJson() const;
    static base::JsonResult<BLEDevice> fromJson(const base::Json& value);
};

}  // namespace orvanta

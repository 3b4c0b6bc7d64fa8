#pragma once

#include <optional>
#include <string>

#include "Base/Json.hpp"

namespace orvanta {

// The now-playing item carried back with a result.
struct TrackInfo {
    std::optional<std::string> title{};
    std::optional<std::string> artist{};
    std::optional<std::string> album{};
    std::optional<double> duration{};  // seconds
    std::optional<double> position{};  // elapsed seconds
    std::optional<std::string> artworkURL{};
    std::optional<std::string> artworkData{};
    std::optional<std::string> artworkMimeType{};
    std::optional<std::string> bundleIdentifier{};

    static base::JsonResult<TrackInfo> fromJson(const base::Json& json);
    base::Json toJson() const;

    // Players report an unknown length or position as NaN or infinity; such a time is absent.
    // A result holding one could never be encoded, so it would never reach the phone.
    static std::optional<double> playerTime(std::optional<double> seconds);
    void dropNonFiniteTimes();

    bool operator==(const TrackInfo&) const = default;
};

}  // namespace orvanta

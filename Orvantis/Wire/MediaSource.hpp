#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Base/Json.hpp"
#include "Orvantis/Wire/MediaAction.hpp"
#include "Orvantis/Wire/MediaControlAvailability.hpp"
#include "Orvantis/Wire/MediaDiagnostic.hpp"
#include "Orvantis/Wire/MediaPlaybackState.hpp"
#include "Orvantis/Wire/MediaValidationRoute.hpp"

namespace orvanta {

// One player, or the system session, as offered to the phone: what it is, what it plays, what
// it can do and, when it cannot be controlled, why.
struct MediaSource {
    std::string id{};
    std::string bundleIdentifier{};
    std::string name{};
    std::optional<std::string> title{};
    std::optional<std::string> artist{};
    std::optional<std::string> album{};
    std::optional<std::string> artworkData{};  // base64 image
    std::optional<std::string> appIconData{};  // base64 image
    MediaPlaybackState state = MediaPlaybackState::unknown;
    std::vector<MediaAction> actions{};
    MediaControlAvailability availability = MediaControlAvailability::ready;
    std::optional<std::string> compatibilityKey{};
    std::optional<std::vector<MediaValidationRoute>> validationRoutes{};
    std::optional<MediaDiagnostic> diagnostic{};
    std::optional<std::string> controlIssue{};
    std::optional<std::string> kind{};  // "system", "application" or "browserTab"
    std::optional<bool> hasDedicatedAdapter{};
    std::optional<std::string> episodeNavigationStatus{};
    std::optional<bool> canSeek{};
    std::optional<bool> canUseNativeMediaKeys{};
    std::optional<bool> canHoldNativeMediaKeys{};
    std::optional<bool> canFocusWindow{};
    std::optional<bool> supportsWindowChoices{};

    static base::JsonResult<MediaSource> fromJson(const base::Json& json);
    base::Json toJson() const;

    bool operator==(const MediaSource&) const = default;
};

}  // namespace orvanta

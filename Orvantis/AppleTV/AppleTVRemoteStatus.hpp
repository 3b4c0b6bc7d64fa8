#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// What the TV-remote service shows in the menu bar and its settings.
enum class AppleTVRemoteStatus {
    disabled,
    starting,
    ready,
    connected,
    remoteDisabled,
    permission,
    sleeping,
    network,
    failed
};

std::string_view rawValue(AppleTVRemoteStatus status);
std::optional<AppleTVRemoteStatus> appleTVRemoteStatusFromString(std::string_view text);
// The string-table key of the status's text: "appletv.status." and the raw value.
std::string localizedStatusKey(AppleTVRemoteStatus status);

}  // namespace orvanta

/*
 * Translates the service's status to a text name and back through one shared table, so the two
 * directions cannot disagree. The key for the displayed text is built from the same name.
 */
#include "Orvantis/AppleTV/AppleTVRemoteStatus.hpp"

#include <array>
#include <utility>

namespace orvanta {
namespace {

// A new status needs a row here and a larger array size, or neither lookup will know it.
constexpr std::array<std::pair<AppleTVRemoteStatus, std::string_view>, 9> names{{
    {AppleTVRemoteStatus::disabled, "disabled"},
    {AppleTVRemoteStatus::starting, "starting"},
    {AppleTVRemoteStatus::ready, "ready"},
    {AppleTVRemoteStatus::connected, "connected"},
    {AppleTVRemoteStatus::remoteDisabled, "remoteDisabled"},
    {AppleTVRemoteStatus::permission, "permission"},
    {AppleTVRemoteStatus::sleeping, "sleeping"},
    {AppleTVRemoteStatus::network, "network"},
    {AppleTVRemoteStatus::failed, "failed"},
}};

}  // namespace

std::string_view rawValue(AppleTVRemoteStatus status) {
    for (const auto& [value, name] : names) {
        if (value == status) return name;
    }
    return "";
}

std::optional<AppleTVRemoteStatus> appleTVRemoteStatusFromString(std::string_view text) {
    for (const auto& [value, name] : names) {
        if (name == text) return value;
    }
    // Names must match exactly, including case: "ready" is found, "Ready" is not.
    return std::nullopt;
}

std::string localizedStatusKey(AppleTVRemoteStatus status) {
    return "appletv.status." + std::string(rawValue(status));
}

}  // namespace orvanta

#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Base/Uuid.hpp"
#include "Orvantis/AppleTV/AppleTVRemoteStatus.hpp"
#include "Tarnwick/RemoteHostValues.hpp"
#include "Tarnwick/RemoteTrackpadMode.hpp"

namespace orvanta {

// How the status line of the TV-remote page is drawn.
enum class AppleTVStatusTone { secondary, good, warning };
enum class AppleTVStatusMark { paused, spinner, listening, connected, attention };
// The one button under the status line, for the states the user can act on.
enum class AppleTVStatusAction { none, openGeneral, openPermissionSettings, retry };

struct AppleTVRemoteDeviceRow {
    std::string id{};
    std::string name{};
    bool connected = false;
    // What a screen reader says for the row's remove button: the action and the phone's name.
    std::string removeAccessibleName{};

    bool operator==(const AppleTVRemoteDeviceRow&) const = default;
};

// The PIN panel shown over the window while the remote host has a pairing window open.
struct AppleTVPairingPanelPage {
    base::Uuid window{};
    std::string title{};
    std::string instructions{};
    std::string pin{};
    // The PIN's characters apart, so that a screen reader says it digit by digit.
    std::string spokenPin{};
    std::string countdown{};
    int secondsLeft = 0;
    std::string cancel{};

    bool operator==(const AppleTVPairingPanelPage&) const = default;
};

// One button of the remote in the controls guide; every text already in the interface language.
struct AppleTVGuideCard {
    std::string icon{};  // a freedesktop icon name
    std::string title{};
    std::string action{};
    std::optional<std::string> detail{};

    bool operator==(const AppleTVGuideCard&) const = default;
};

struct AppleTVGuideGesture {
    std::string title{};
    std::string action{};

    bool operator==(const AppleTVGuideGesture&) const = default;
};

struct AppleTVControlsGuide {
    // Back and select, then home and the microphone, then volume and power: two to a row.
    std::vector<std::pair<AppleTVGuideCard, AppleTVGuideCard>> pairs{};
    // The play/pause card stands alone between the first pair and the second.
    AppleTVGuideCard media{};
    std::vector<AppleTVGuideGesture> gestures{};
    std::vector<std::string> mediaNotes{};

    bool operator==(const AppleTVControlsGuide&) const = default;
};

// Everything the TV-remote page of the preferences window shows.
struct PreferencesAppleTVPage {
    std::string advertisedName{};
    bool enabled = false;
    AppleTVRemoteStatus status = AppleTVRemoteStatus::disabled;
    std::string statusText{};
    AppleTVStatusTone tone = AppleTVStatusTone::secondary;
    AppleTVStatusMark mark = AppleTVStatusMark::paused;
    AppleTVStatusAction action = AppleTVStatusAction::none;
    std::string actionTitle{};
    tarnwick::RemoteTrackpadMode mode = tarnwick::RemoteTrackpadMode::mouse;
    std::string modeHelp{};
    std::string modeHelpIcon{};
    // The number of paired phones in the digits of the user's region.
    std::string deviceCount{};
    bool pairEnabled = false;
    // False while the paired set changes: no removal may start then.
    bool removeEnabled = true;
    std::vector<AppleTVRemoteDeviceRow> devices{};
    std::optional<std::string> errorMessage{};
    std::optional<AppleTVPairingPanelPage> pairing{};
    bool guideExpanded = false;
    // Filled only while the guide is open.
    std::optional<AppleTVControlsGuide> guide{};

    bool operator==(const PreferencesAppleTVPage&) const = default;
};

}  // namespace orvanta

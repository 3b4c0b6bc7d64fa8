#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Orvantis/Adapters/TencentPlayback.hpp"
#include "Orvantis/Wire/MediaSource.hpp"

namespace orvanta {

// Why the video player cannot be controlled now.
enum class TencentControlIssue { readFailed, unsupported, targetChanged, disabled };

// The issue code a rejected control carries ("MEDIA_TARGET_CHANGED" and so on).
std::string_view tencentControlIssueCode(TencentControlIssue issue);
// Exactly the four codes, case and blanks included; none for any other text.
std::optional<TencentControlIssue> tencentControlIssueFromCode(std::string_view code);

// What the adapter knows of the player at one moment.
struct TencentPlaybackInspection {
    std::optional<TencentControlIssue> issue{};
    std::optional<TencentEpisodeContext> episodeContext{};
    bool navigationPending = false;
    std::optional<TencentPlaybackEvidence> playback{};
    std::optional<std::string> episodeNavigationStatus{};
};

// Writes an inspection into the phone's view of the player's own source; any other source is
// left as it is.
void applyTencentInspection(MediaSource& source, const TencentPlaybackInspection& inspection);

}  // namespace orvanta

#include "Orvantis/Adapters/TencentMediaClient.hpp"

namespace orvanta {

std::string_view tencentControlIssueCode(TencentControlIssue issue) {
    switch (issue) {
        case TencentControlIssue::readFailed: return "MEDIA_DIAGNOSTIC:readFailed";
        case TencentControlIssue::unsupported: return "MEDIA_TENCENT_UNSUPPORTED";
        case TencentControlIssue::targetChanged: return "MEDIA_TARGET_CHANGED";
        case TencentControlIssue::disabled: return "Remote control is disabled";
    }
    return "MEDIA_UNSUPPORTED";
}

std::optional<TencentMediaTarget> resolveTencentTarget(const platform::RunningApplication& application) {
    if (application.bundleIdentifier != tencentBundleIdentifier || !application.launchDate ||
        !application.bundleLocation) {
        return std::nullopt;
    }
    return TencentMediaTarget{application};
}

void applyTencentInspection(MediaSource& source, const TencentPlaybackInspection& inspection) {
    if (source.bundleIdentifier != tencentBundleIdentifier) return;
    source.actions = inspection.actions;
    source.diagnostic.reset();
    source.controlIssue.reset();
    source.episodeNavigationStatus.reset();
    if (!inspection.issue) {
        source.availability = MediaControlAvailability::ready;
        source.episodeNavigationStatus = inspection.episodeNavigationStatus;
        if (inspection.playback) source.state = inspection.playback->state;
    } else {
        source.availability = MediaControlAvailability::unsupported;
        if (*inspection.issue == TencentControlIssue::readFailed) {
            source.diagnostic = MediaDiagnostic::readFailed;
        } else {
            source.controlIssue = std::string(tencentControlIssueCode(*inspection.issue));
        }
    }
    if (inspection.currentEpisodeTitle) source.title = inspection.currentEpisodeTitle;
    source.kind = "application";
}

}  // namespace orvanta

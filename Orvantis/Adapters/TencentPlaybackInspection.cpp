/*
 * Turns what is known of the player into what the phone sees of it, and maps control issues to
 * text codes and back. An inspection touches a source only when its bundle identifier is the
 * player's own. Without an issue the source becomes ready, with its actions and playback state;
 * with one it loses its actions and carries either a diagnostic or an issue code.
 */
#include "Orvantis/Adapters/TencentPlaybackInspection.hpp"

#include <array>

#include "Orvantis/Adapters/TencentMediaTarget.hpp"

namespace orvanta {
namespace {

// Both lookups read this one table, so each code must stay distinct for the way back to find its
// issue.
constexpr std::array<std::pair<TencentControlIssue, std::string_view>, 4> tencentIssueCodes{{
    {TencentControlIssue::readFailed, "MEDIA_DIAGNOSTIC:readFailed"},
    {TencentControlIssue::unsupported, "MEDIA_TENCENT_UNSUPPORTED"},
    {TencentControlIssue::targetChanged, "MEDIA_TARGET_CHANGED"},
    {TencentControlIssue::disabled, "Remote control is disabled"},
}};

}  // namespace

std::string_view tencentControlIssueCode(TencentControlIssue issue) {
    for (const auto& [candidate, code] : tencentIssueCodes) {
        if (candidate == issue) return code;
    }
    return "MEDIA_TENCENT_UNSUPPORTED";
}

std::optional<TencentControlIssue> tencentControlIssueFromCode(std::string_view code) {
    for (const auto& [issue, candidate] : tencentIssueCodes) {
        if (candidate == code) return issue;
    }
    return std::nullopt;
}

void applyTencentInspection(MediaSource& source, const TencentPlaybackInspection& inspection) {
    if (source.bundleIdentifier != tencentBundleIdentifier) return;
    source.actions.clear();
    if (!inspection.issue) {
        source.actions = {MediaAction::toggle, MediaAction::play, MediaAction::pause};
        // Previous and next need a known episode context and no navigation still under way; a
        // context with just a next episode yields toggle, play, pause, next.
        if (!inspection.navigationPending && inspection.episodeContext) {
            if (inspection.episodeContext->previous) source.actions.push_back(MediaAction::previous);
            if (inspection.episodeContext->next) source.actions.push_back(MediaAction::next);
        }
    }
    // Cleared first so that nothing from an earlier inspection stays; at most one of the two is
    // set again below.
    source.diagnostic.reset();
    source.controlIssue.reset();
    if (!inspection.issue) {
        source.availability = MediaControlAvailability::ready;
    } else {
        source.availability = MediaControlAvailability::unsupported;
        if (*inspection.issue == TencentControlIssue::readFailed) {
            source.diagnostic = MediaDiagnostic::readFailed;
        } else {
            source.controlIssue = std::string(tencentControlIssueCode(*inspection.issue));
        }
    }
    source.episodeNavigationStatus = inspection.issue ? std::nullopt : inspection.episodeNavigationStatus;
    if (inspection.episodeContext) source.title = inspection.episodeContext->current.title;
    if (!inspection.issue && inspection.playback) source.state = inspection.playback->state;
    source.kind = "application";
}

}  // namespace orvanta

/*
 * Picks the source that a phone's media commands go to from the current candidates and the phone's
 * selection. A manual selection is looked up by ID or bundle, while an automatic one goes through
 * the navigation target and the eligible candidates. The resolver carries selectedID and
 * navigationTarget from call to call, and resolve updates both.
 */
#include "Orvantis/Media/MediaSourceResolver.hpp"

namespace orvanta {
namespace {

bool isBrowserTab(const MediaSource& source) {
    return source.kind == "browserTab";
}

// Needs a source ID or a bundle identifier in the selection, since the second loop reads the
// bundle unchecked. An ID that is not listed gives none and does not fall back to the bundle.
// Browser tabs are matched by ID alone.
std::optional<std::string> manualChoice(const std::vector<MediaCandidate>& candidates,
                                        const MediaSelection& selection) {
    if (selection.sourceID) {
        for (const auto& candidate : candidates) {
            if (candidate.source.id == *selection.sourceID) return candidate.source.id;
        }
        return std::nullopt;
    }
    for (const auto& candidate : candidates) {
        if (candidate.source.bundleIdentifier == *selection.bundleIdentifier &&
            !isBrowserTab(candidate.source)) {
            return candidate.source.id;
        }
    }
    return std::nullopt;
}

bool isEligible(const MediaCandidate& candidate) {
    return !isBrowserTab(candidate.source) && candidate.source.state != MediaPlaybackState::unavailable &&
           candidate.source.availability != MediaControlAvailability::notRunning;
}

}  // namespace

std::optional<std::string> MediaSourceResolver::resolve(const std::vector<MediaCandidate>& candidates,
                                                        const MediaSelection& selection, double now) {
    std::optional<std::string> result;
    if (selection.sourceID || selection.bundleIdentifier) {
        navigationTarget.reset();
        result = manualChoice(candidates, selection);
    } else {
        // The end time is exclusive: a target expiring at 100.0 no longer counts when now is
        // 100.0.
        if (navigationTarget && now < navigationTarget->expiresAt) {
            for (const auto& candidate : candidates) {
                if (isEligible(candidate) && candidate.source.id == navigationTarget->id) {
                    selectedID = candidate.source.id;
                    return selectedID;
                }
            }
        }
        // Reached when the target has expired or is no longer eligible. Dropping it keeps it from
        // taking over again if its source comes back.
        navigationTarget.reset();
        const MediaCandidate* systemSource = nullptr;
        const MediaCandidate* firstEligible = nullptr;
        // The first eligible candidate is only a fallback, so the search goes on until a system
        // source turns up.
        for (const auto& candidate : candidates) {
            if (!isEligible(candidate)) continue;
            if (!firstEligible) firstEligible = &candidate;
            if (candidate.isSystemSource) {
                systemSource = &candidate;
                break;
            }
        }
        if (systemSource) firstEligible = systemSource;
        if (firstEligible) result = firstEligible->source.id;
    }
    // With no match this clears the earlier choice too.
    selectedID = result;
    return result;
}

}  // namespace orvanta

/*
 * Supplies the answers of a client that cannot reach the player, and picks the player source that
 * may be focused. The client calls each completion before it returns, so callers must be ready for
 * that.
 */
#include "Orvantis/Adapters/YoukuAccessibilityClient.hpp"

namespace orvanta {

void UncontrollableYoukuAccessibilityClient::inspect(const platform::RunningApplication&,
                                                     std::function<void(YoukuWindowInfo)> completion) {
    completion(YoukuWindowInfo::fromInspection(YoukuAXInspection{.issue = std::string(unavailableIssue)}));
}

void UncontrollableYoukuAccessibilityClient::control(const platform::RunningApplication&,
                                                     const std::optional<std::string>& expectedTitle,
                                                     YoukuAXAction, std::function<bool()>,
                                                     std::function<void(YoukuControlResult)> completion) {
    // A missing title is answered first, so such a request gets the target code and not the
    // unavailable one.
    if (!expectedTitle) {
        completion(YoukuControlResult::rejected("MEDIA_TARGET_CHANGED"));
        return;
    }
    completion(YoukuControlResult::rejected(std::string(unavailableIssue)));
}

std::optional<std::string> soleFocusableYoukuSourceID(const std::vector<MediaCandidate>& candidates,
                                                      const std::optional<std::string>& selectedID) {
    const MediaCandidate* only = nullptr;
    for (const auto& candidate : candidates) {
        if (candidate.source.bundleIdentifier != youkuBundleIdentifier) continue;
        // A second candidate of the player makes the choice ambiguous, even when the selected one
        // is among them.
        if (only) return std::nullopt;
        only = &candidate;
    }
    if (!only || !selectedID || only->source.id != *selectedID) return std::nullopt;
    if (!only->hasPlayerWindow || only->isSystemSource) return std::nullopt;
    if (only->source.state == MediaPlaybackState::unavailable) return std::nullopt;
    return only->source.id;
}

}  // namespace orvanta

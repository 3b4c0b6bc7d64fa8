/*
 * Gives each issue the text that stands for it, and finds an issue again by comparing a text with
 * the one of each issue, so the switch is the single source for both directions.
 */
#include "Orvantis/Adapters/YoukuAXIssue.hpp"

namespace orvanta {
namespace {

// The reverse lookup sees only the issues listed here; a new one must be added both here and in
// the switch, or its text is never recognised.
constexpr YoukuAXIssue allYoukuAXIssues[] = {
    YoukuAXIssue::permission,       YoukuAXIssue::timeout,           YoukuAXIssue::readFailed,
    YoukuAXIssue::noPlayer,         YoukuAXIssue::targetChanged,     YoukuAXIssue::advertisement,
    YoukuAXIssue::ambiguousPlayer,  YoukuAXIssue::layoutUnavailable, YoukuAXIssue::navigationUnavailable,
    YoukuAXIssue::focusUnavailable, YoukuAXIssue::disabled};

}  // namespace

std::string_view rawValue(YoukuAXIssue issue) {
    switch (issue) {
        case YoukuAXIssue::permission: return "MEDIA_DIAGNOSTIC:accessibilityPermission";
        case YoukuAXIssue::timeout: return "MEDIA_DIAGNOSTIC:readTimeout";
        case YoukuAXIssue::readFailed: return "MEDIA_DIAGNOSTIC:readFailed";
        case YoukuAXIssue::noPlayer: return "MEDIA_DIAGNOSTIC:noPlayerWindow";
        case YoukuAXIssue::targetChanged: return "MEDIA_TARGET_CHANGED";
        case YoukuAXIssue::advertisement: return "MEDIA_YOUKU_AD_PLAYING";
        case YoukuAXIssue::ambiguousPlayer: return "MEDIA_YOUKU_AMBIGUOUS_PLAYER";
        case YoukuAXIssue::layoutUnavailable: return "MEDIA_YOUKU_AX_UNAVAILABLE";
        case YoukuAXIssue::navigationUnavailable: return "MEDIA_UNSUPPORTED";
        case YoukuAXIssue::focusUnavailable: return "MEDIA_FOCUS_UNAVAILABLE";
        case YoukuAXIssue::disabled: return "Remote control is disabled";
    }
    // Reached only by a value outside the enumeration, which then reads as a failed read.
    return "MEDIA_DIAGNOSTIC:readFailed";
}

std::optional<YoukuAXIssue> youkuAXIssueFromRawValue(std::string_view raw) {
    for (const auto issue : allYoukuAXIssues) {
        // The match is exact and the texts all differ, so the order of the list does not matter.
        if (rawValue(issue) == raw) return issue;
    }
    return std::nullopt;
}

}  // namespace orvanta

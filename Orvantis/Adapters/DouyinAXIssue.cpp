/*
 * Gives failure reasons, retryable read errors and player controls their fixed strings, and finds
 * a reason again from its string. The reverse lookup runs the forward mapping over a table of
 * reasons, so each string is written down once. All functions are pure and return views of string
 * literals, which stay valid for the whole run.
 */
#include "Orvantis/Adapters/DouyinAXIssue.hpp"

namespace orvanta {
namespace {

// A reason left out of this table would still get a string, but the reverse lookup could not find
// it, so extend it together with the enum.
constexpr DouyinAXIssue everyDouyinIssue[] = {DouyinAXIssue::permission,         DouyinAXIssue::timeout,
                                              DouyinAXIssue::readFailed,         DouyinAXIssue::noPlayer,
                                              DouyinAXIssue::editableFocus,      DouyinAXIssue::unknownFocus,
                                              DouyinAXIssue::targetChanged,      DouyinAXIssue::unsupported,
                                              DouyinAXIssue::foregroundRequired, DouyinAXIssue::disabled};

}  // namespace

std::string_view rawValue(DouyinAXIssue issue) {
    switch (issue) {
        case DouyinAXIssue::permission: return "MEDIA_DIAGNOSTIC:accessibilityPermission";
        case DouyinAXIssue::timeout: return "MEDIA_DIAGNOSTIC:readTimeout";
        case DouyinAXIssue::readFailed: return "MEDIA_DIAGNOSTIC:readFailed";
        case DouyinAXIssue::noPlayer: return "MEDIA_DIAGNOSTIC:noPlayerWindow";
        case DouyinAXIssue::editableFocus: return "MEDIA_DIAGNOSTIC:editableFocus";
        case DouyinAXIssue::unknownFocus: return "MEDIA_DIAGNOSTIC:unknownFocus";
        case DouyinAXIssue::targetChanged: return "MEDIA_TARGET_CHANGED";
        case DouyinAXIssue::unsupported: return "MEDIA_UNSUPPORTED";
        case DouyinAXIssue::foregroundRequired: return "MEDIA_FOREGROUND_REQUIRED";
        case DouyinAXIssue::disabled: return "Remote control is disabled";
    }
    // Reached only by a value outside the named enumerators, such as one made by a cast.
    return "MEDIA_DIAGNOSTIC:readFailed";
}

// The whole string must match, prefix and case included: "MEDIA_DIAGNOSTIC:readTimeout" gives
// timeout, while "readTimeout" gives nullopt.
std::optional<DouyinAXIssue> douyinAXIssueFromRawValue(std::string_view raw) {
    for (const auto issue : everyDouyinIssue) {
        if (rawValue(issue) == raw) return issue;
    }
    return std::nullopt;
}

std::string_view traceText(DouyinAXReadError error) {
    return error == DouyinAXReadError::staleElement ? "stale-element" : "player-not-exposed";
}

std::string_view rawValue(DouyinPlaybackControl control) {
    switch (control) {
        case DouyinPlaybackControl::toggle: return "xgplayer-play";
        case DouyinPlaybackControl::previous: return "xgplayer-playswitch-prev";
        case DouyinPlaybackControl::next: return "xgplayer-playswitch-next";
    }
    return "";
}

}  // namespace orvanta

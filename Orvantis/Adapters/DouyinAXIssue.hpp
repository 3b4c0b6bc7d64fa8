#pragma once

#include <optional>
#include <string_view>
#include <variant>

namespace orvanta {

inline constexpr std::string_view douyinBundleIdentifier = "com.bytedance.douyin.desktop";

// Why the short-video player cannot be read or driven now; the raw value goes to the phone.
enum class DouyinAXIssue {
    permission,
    timeout,
    readFailed,
    noPlayer,
    editableFocus,
    unknownFocus,
    targetChanged,
    unsupported,
    foregroundRequired,
    disabled
};

std::string_view rawValue(DouyinAXIssue issue);
std::optional<DouyinAXIssue> douyinAXIssueFromRawValue(std::string_view raw);

// A read that may succeed when tried again; never shown to the phone.
enum class DouyinAXReadError { staleElement, playerNotExposed };

std::string_view traceText(DouyinAXReadError error);

// What an accessibility step failed with.
using DouyinAXFailure = std::variant<DouyinAXIssue, DouyinAXReadError>;

// The player's own on-screen controls, by the class the web player gives them.
enum class DouyinPlaybackControl { toggle, previous, next };

inline constexpr DouyinPlaybackControl allDouyinPlaybackControls[] = {
    DouyinPlaybackControl::toggle, DouyinPlaybackControl::previous, DouyinPlaybackControl::next};

std::string_view rawValue(DouyinPlaybackControl control);

}  // namespace orvanta

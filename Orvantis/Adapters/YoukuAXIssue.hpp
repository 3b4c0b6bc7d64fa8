#pragma once

#include <expected>
#include <optional>
#include <string_view>

namespace orvanta {

// Why the video player's page cannot be read or driven now; the raw value is the code that
// reaches the phone.
enum class YoukuAXIssue {
    permission,
    timeout,
    readFailed,
    noPlayer,
    targetChanged,
    advertisement,
    ambiguousPlayer,
    layoutUnavailable,
    navigationUnavailable,
    focusUnavailable,
    disabled
};

std::string_view rawValue(YoukuAXIssue issue);
std::optional<YoukuAXIssue> youkuAXIssueFromRawValue(std::string_view raw);

template <class T>
using YoukuAXResult = std::expected<T, YoukuAXIssue>;

}  // namespace orvanta

/*
 * Names the reasons a media source can report as its diagnostic and maps each to a fixed wire text
 * through one table.
 */
#pragma once

#include <optional>
#include <string_view>

#include "Orvantis/Wire/RawValueTable.hpp"

namespace orvanta {

enum class MediaDiagnostic {
    automationPermission,
    accessibilityPermission,
    readTimeout,
    readFailed,
    noPlayerWindow,
    editableFocus,
    unknownFocus
};

inline constexpr RawValueTable<MediaDiagnostic, 7> mediaDiagnosticTexts{
    {"automationPermission", "accessibilityPermission", "readTimeout", "readFailed", "noPlayerWindow",
     "editableFocus", "unknownFocus"}};

// The table indexes by the case's number without a bounds check, so value must be a declared
// enumerator: readTimeout is 2 and gives texts[2].
constexpr std::string_view rawValue(MediaDiagnostic value) {
    return mediaDiagnosticTexts.text(value);
}
constexpr std::optional<MediaDiagnostic> mediaDiagnosticFromRawValue(std::string_view text) {
    return mediaDiagnosticTexts.parse(text);
}

}  // namespace orvanta

/*
 * Names the settings a phone may change and converts between each one and its text through a
 * single table, so both directions agree.
 */
#pragma once

#include <optional>
#include <string_view>

#include "Orvantis/Wire/RawValueTable.hpp"

namespace orvanta {

// The keep-awake settings the phone may change.
enum class KeepAwakeSetting { enabled, lidClosed, automaticallyEnable };

// Texts stand in the enumerators' order; a new setting needs its text at the matching place and a
// larger count.
inline constexpr RawValueTable<KeepAwakeSetting, 3> keepAwakeSettingTexts{
    {"enabled", "lidClosed", "automaticallyEnable"}};

constexpr std::string_view rawValue(KeepAwakeSetting setting) {
    return keepAwakeSettingTexts.text(setting);
}
constexpr std::optional<KeepAwakeSetting> keepAwakeSettingFromRawValue(std::string_view text) {
    return keepAwakeSettingTexts.parse(text);
}

}  // namespace orvanta

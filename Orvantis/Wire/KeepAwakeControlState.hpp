/*
 * Defines the keep-awake states and maps them to their JSON texts and back through one table, so
 * both directions agree.
 */
#pragma once

#include <optional>
#include <string_view>

#include "Orvantis/Wire/RawValueTable.hpp"

namespace orvanta {

enum class KeepAwakeControlState { off, enabling, on, disabling, approval, recovering, failed };

// The texts follow the order of the enumerators; a new state needs its text in the same place and
// a larger count.
inline constexpr RawValueTable<KeepAwakeControlState, 7> keepAwakeControlStateTexts{
    {"off", "enabling", "on", "disabling", "approval", "recovering", "failed"}};

constexpr std::string_view rawValue(KeepAwakeControlState state) {
    return keepAwakeControlStateTexts.text(state);
}
constexpr std::optional<KeepAwakeControlState> keepAwakeControlStateFromRawValue(std::string_view text) {
    return keepAwakeControlStateTexts.parse(text);
}

}  // namespace orvanta

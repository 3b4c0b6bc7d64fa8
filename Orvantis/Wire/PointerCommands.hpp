#pragma once

#include <string_view>

#include "Orvantis/Wire/CommandCatalogue.hpp"

namespace orvanta {

// The pointer commands in their fixed order: a command's index is its position in the catalogue
// counted from "pointer_session_start".
inline constexpr int pointerSessionStartIndex = 0;
inline constexpr int pointerMoveIndex = 4;
inline constexpr int pointerScrollIndex = 5;
inline constexpr int pointerHeartbeatIndex = 7;
inline constexpr int notAPointerCommandIndex = 13;

constexpr int pointerCommandIndex(CommandAction action) {
    if (commandTraits(action).owner != CommandOwner::pointer) return notAPointerCommandIndex;
    return static_cast<int>(action) - static_cast<int>(CommandAction::pointerSessionStart);
}

// 0 to 12 for a pointer command (exact, case-sensitive match), 13 for any other text.
constexpr int pointerCommandIndex(std::string_view action) {
    return pointerCommandIndex(commandActionFromText(action));
}

// Move, scroll and heartbeat arrive at a high rate and are never answered. Asked of the action
// resolved when the command was decoded, never of its text again.
constexpr bool isQuietPointerAction(CommandAction action) {
    return commandTraits(action).quiet;
}

}  // namespace orvanta

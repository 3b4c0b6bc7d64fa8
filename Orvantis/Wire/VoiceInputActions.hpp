#pragma once

#include <string_view>

#include "Orvantis/Wire/CommandCatalogue.hpp"

namespace orvanta {

// The voice input commands in their fixed order: a command's index is its position in the
// catalogue counted from "voice_input_start".
inline constexpr int voiceInputReadFieldIndex = 4;
inline constexpr int notAVoiceInputActionIndex = 6;

constexpr int voiceInputActionIndex(CommandAction action) {
    if (commandTraits(action).owner != CommandOwner::voice) return notAVoiceInputActionIndex;
    return static_cast<int>(action) - static_cast<int>(CommandAction::voiceInputStart);
}

// 0 to 5 for a voice input command (exact, case-sensitive match), 6 for any other text.
constexpr int voiceInputActionIndex(std::string_view action) {
    return voiceInputActionIndex(commandActionFromText(action));
}

}  // namespace orvanta

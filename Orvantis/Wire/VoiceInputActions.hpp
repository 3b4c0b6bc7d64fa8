#pragma once

#include <array>
#include <string_view>

namespace orvanta {

// The voice input commands in their fixed order; a command's position is its index.
inline constexpr std::array<std::string_view, 6> voiceInputActionNames{
    "voice_input_start",  "voice_input_update",     "voice_input_commit",
    "voice_input_cancel", "voice_input_read_field", "voice_input_replace_field"};

inline constexpr int voiceInputReadFieldIndex = 4;
inline constexpr int notAVoiceInputActionIndex = 6;

// 0 to 5 for a voice input command (exact, case-sensitive match), 6 for any other text.
constexpr int voiceInputActionIndex(std::string_view action) {
    for (std::size_t index = 0; index < voiceInputActionNames.size(); ++index) {
        if (voiceInputActionNames[index] == action) return static_cast<int>(index);
    }
    return notAVoiceInputActionIndex;
}

}  // namespace orvanta

#pragma once

#include <array>
#include <string_view>

namespace orvanta {

// The pointer commands in their fixed order; a command's position is its index.
inline constexpr std::array<std::string_view, 13> pointerCommandNames{"pointer_session_start",
                                                                      "pointer_session_end",
                                                                      "pointer_click",
                                                                      "pointer_button",
                                                                      "pointer_move",
                                                                      "pointer_scroll",
                                                                      "pointer_trackpad_action",
                                                                      "pointer_heartbeat",
                                                                      "pointer_gesture_checkpoint",
                                                                      "pointer_cancel_all_input",
                                                                      "pointer_benchmark_clock",
                                                                      "pointer_benchmark_trace_chunk",
                                                                      "pointer_scroll_checkpoint"};

inline constexpr int pointerSessionStartIndex = 0;
inline constexpr int pointerMoveIndex = 4;
inline constexpr int pointerScrollIndex = 5;
inline constexpr int pointerHeartbeatIndex = 7;
inline constexpr int notAPointerCommandIndex = 13;

// 0 to 12 for a pointer command (exact, case-sensitive match), 13 for any other text.
constexpr int pointerCommandIndex(std::string_view action) {
    for (std::size_t index = 0; index < pointerCommandNames.size(); ++index) {
        if (pointerCommandNames[index] == action) return static_cast<int>(index);
    }
    return notAPointerCommandIndex;
}

// Move, scroll and heartbeat arrive at a high rate and are never answered.
constexpr bool isQuietPointerAction(std::string_view action) {
    const int index = pointerCommandIndex(action);
    return index == pointerMoveIndex || index == pointerScrollIndex || index == pointerHeartbeatIndex;
}

}  // namespace orvanta

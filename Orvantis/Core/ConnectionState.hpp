#pragma once

#include <optional>
#include <string_view>

#include "Orvantis/Wire/RawValueTable.hpp"

namespace orvanta {

// The phone connection as the menu bar shows it. No wire or file carries it; its texts are the
// ones the menu bar has always shown.
enum class ConnectionState { disconnected, connecting, connected };

inline constexpr RawValueTable<ConnectionState, 3> connectionStateTexts{{"未连接", "连接中", "已连接"}};

constexpr std::string_view rawValue(ConnectionState state) {
    return connectionStateTexts.text(state);
}
constexpr std::optional<ConnectionState> connectionStateFromRawValue(std::string_view text) {
    return connectionStateTexts.parse(text);
}

}  // namespace orvanta

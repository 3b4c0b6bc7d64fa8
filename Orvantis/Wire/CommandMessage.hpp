#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Base/Json.hpp"
#include "Orvantis/Wire/CommandActionName.hpp"

namespace orvanta {

// A command's argument: which of the three it holds depends on the action.
using CommandValue = std::variant<std::int64_t, bool, std::string>;

// One command as the phone sent it.
struct CommandMessage {
    CommandActionName action{};
    std::optional<CommandValue> value{};
    double timestamp = 0;  // the phone's wall clock, seconds since 1970
    std::string signature{};
    std::optional<std::string> boundSignature{};
    std::optional<std::string> deviceId{};
    std::string protocolVersion{};
    std::optional<std::string> messageId{};

    // Strict: a missing or null required key, a wrong type, or a value of another type than its
    // action takes fails the whole command. The action's text is resolved to the catalogue here. The value of
    // an action that takes none is ignored.
    static base::JsonResult<CommandMessage> fromJson(const base::Json& json);
    // The same from the JSON text, with the same answer as parsing it and calling fromJson.
    static base::JsonResult<CommandMessage> fromText(std::string_view text);
    // The command when the text is in the plain compact form phones write and fromJson would
    // accept it; none for anything else, which only the full parser may judge.
    static std::optional<CommandMessage> fromCompactText(std::string_view text);
    // The value is written by what it holds; the action is not consulted.
    base::Json toJson() const;

    const std::string* textValue() const;

    bool operator==(const CommandMessage&) const = default;
};

}  // namespace orvanta

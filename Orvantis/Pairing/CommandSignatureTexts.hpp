#pragma once

#include <optional>
#include <string>

#include "Orvantis/Wire/CommandMessage.hpp"

namespace orvanta {

// The texts a phone signs a command over, with its control key.
struct CommandSignatureTexts {
    static constexpr std::string_view boundDomainWord = "quillon_cb";

    // A command's value as both texts write it: an integer in decimal, a text unchanged, a
    // Boolean as "1" or "0"; absent when the command has none.
    static std::optional<std::string> valueText(const std::optional<CommandValue>& value);

    // Every field base64-encoded, an absent one as "~" (which base64 never produces), and the
    // timestamp as the exact bits of the double, so that nothing is lost to rounding or to
    // separators inside a field. Needs a device and message identifier.
    static std::string bound(const CommandMessage& command);
    // Action, value (left out with its separator when absent), whole seconds toward zero and the
    // device, as the message spells them. The timestamp must fit a signed 64-bit integer.
    static std::string plain(const CommandMessage& command);
};

}  // namespace orvanta

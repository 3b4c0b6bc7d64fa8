#pragma once

#include <optional>

#include "Orvantis/Wire/CommandResult.hpp"

namespace orvanta {

// What the pointer controller made of a command: not one of its own, or handled with an
// optional reply (none: nothing is sent).
struct PointerMessageDisposition {
    bool handled = false;
    std::optional<CommandResult> result{};

    static PointerMessageDisposition notPointer() { return {}; }
    static PointerMessageDisposition handledWith(std::optional<CommandResult> result) {
        return {true, std::move(result)};
    }
};

}  // namespace orvanta

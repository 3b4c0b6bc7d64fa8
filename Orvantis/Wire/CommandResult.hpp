#pragma once

#include <optional>
#include <string>

#include "Base/Json.hpp"
#include "Orvantis/Wire/CommandMessage.hpp"
#include "Orvantis/Wire/ResultData.hpp"

namespace orvanta {

// The one answer to a command, or an unsolicited notice.
struct CommandResult {
    std::string action{};
    bool ok = false;
    std::optional<std::string> error{};
    double timestamp = 0;  // wall clock when the result was made, seconds since 1970
    std::optional<std::string> messageId{};
    std::optional<ResultData> data{};

    // The answer to `command`: its action and message identifier, made at `now`.
    static CommandResult success(const CommandMessage& command, double now,
                                 std::optional<ResultData> data = {});
    static CommandResult failure(const CommandMessage& command, double now, std::string error);

    static base::JsonResult<CommandResult> fromJson(const base::Json& json);
    base::Json toJson() const;
};

}  // namespace orvanta

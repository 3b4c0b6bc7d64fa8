#pragma once

#include <functional>
#include <vector>

#include "Orvantis/Commands/CommandExecuting.hpp"

namespace orvanta::fakes {

// Keeps every command with its authorisation and completion for the test to drive.
class RecordingCommandController final : public CommandExecuting {
public:
    struct Execution {
        CommandMessage command;
        InboundCommandContext context;
        std::function<bool()> isAuthorized;
        std::function<void(CommandResult)> completion;
    };

    void execute(const CommandMessage& command, const InboundCommandContext& context,
                 std::function<bool()> isAuthorized, std::function<void(CommandResult)> completion) override {
        executions.push_back({command, context, std::move(isAuthorized), std::move(completion)});
    }

    std::vector<Execution> executions;
};

}  // namespace orvanta::fakes

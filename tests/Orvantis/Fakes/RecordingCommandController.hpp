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

    void executeKeepAwake(const CommandMessage& command, const InboundCommandContext& context,
                          Authorization isAuthorized, Completion completion) override {
        record(command, context, std::move(isAuthorized), std::move(completion));
    }
    void executeMediaSession(const CommandMessage& command, const InboundCommandContext& context,
                             Authorization isAuthorized, Completion completion) override {
        record(command, context, std::move(isAuthorized), std::move(completion));
    }
    void executeSystemAction(const CommandMessage& command, const InboundCommandContext& context,
                             Authorization isAuthorized, Completion completion) override {
        record(command, context, std::move(isAuthorized), std::move(completion));
    }

    std::vector<Execution> executions;

private:
    void record(const CommandMessage& command, const InboundCommandContext& context,
                Authorization isAuthorized, Completion completion) {
        executions.push_back({command, context, std::move(isAuthorized), std::move(completion)});
    }
};

}  // namespace orvanta::fakes

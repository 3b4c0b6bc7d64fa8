/*
 * Implements both command interfaces and funnels their calls into one list, so a test sees
 * controller and media commands in the order they arrived. Nothing is executed, authorised or
 * completed here; the test calls the stored functions itself.
 */
#pragma once

#include <functional>
#include <vector>

#include "Orvantis/Commands/CommandExecuting.hpp"
#include "Orvantis/Media/MediaCommandHandling.hpp"

namespace orvanta::fakes {

// Keeps every command with its authorisation and completion for the test to drive: the
// controller's commands and the media sessions' alike.
class RecordingCommandController final : public CommandExecuting, public MediaCommandHandling {
public:
    using Authorization = CommandExecuting::Authorization;
    using Completion = CommandExecuting::Completion;

    struct Execution {
        CommandMessage command;
        InboundCommandContext context;
        // Kept uncalled, so a test can change the circumstances first and then see what the check
        // answers.
        std::function<bool()> isAuthorized;
        std::function<void(CommandResult)> completion;
        double receiveTime = 0;  // media commands only
    };

    void executeKeepAwake(const CommandMessage& command, const InboundCommandContext& context,
                          Authorization isAuthorized, Completion completion) override {
        record(command, context, std::move(isAuthorized), std::move(completion));
    }
    void handleMediaCommand(const CommandMessage& command, const base::Uuid& connectionID,
                            Authorization isAuthorized, double receiveTime, Completion completion) override {
        // A media command brings a connection ID alone, so the rest of the context keeps its
        // defaults.
        InboundCommandContext context;
        context.connectionID = connectionID;
        record(command, context, std::move(isAuthorized), std::move(completion), receiveTime);
    }
    void executeSystemAction(const CommandMessage& command, const InboundCommandContext& context,
                             Authorization isAuthorized, Completion completion) override {
        record(command, context, std::move(isAuthorized), std::move(completion));
    }

    // The media sessions as a router finds them.
    std::function<MediaCommandHandling&()> mediaSessions() {
        // The function captures `this` and yields this same object, so routed media commands land
        // in `executions` too. This controller must outlive it.
        return [this]() -> MediaCommandHandling& { return *this; };
    }

    std::vector<Execution> executions;

private:
    void record(const CommandMessage& command, const InboundCommandContext& context,
                Authorization isAuthorized, Completion completion, double receiveTime = 0) {
        // The values follow the field order of Execution; reordering that struct means reordering
        // them here.
        executions.push_back({command, context, std::move(isAuthorized), std::move(completion), receiveTime});
    }
};

}  // namespace orvanta::fakes

#include "Orvantis/Commands/CommandController.hpp"

namespace orvanta {

void CommandController::execute(const CommandMessage& command, const InboundCommandContext&,
                                std::function<bool()> isAuthorized,
                                std::function<void(CommandResult)> completion) {
    if (command.action.starts_with("keep_awake_")) {
        keepAwake_.handle(command, std::move(isAuthorized), std::move(completion), timeSource_);
        return;
    }
    completion(CommandResult::failure(command, timeSource_.wallTime(), "Unknown command: " + command.action));
}

}  // namespace orvanta

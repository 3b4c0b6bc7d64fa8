#include "Orvantis/Commands/CommandController.hpp"

namespace orvanta {

void CommandController::execute(const CommandMessage& command, const InboundCommandContext&,
                                std::function<bool()>, std::function<void(CommandResult)> completion) {
    completion(CommandResult::failure(command, timeSource_.wallTime(), "Unknown command: " + command.action));
}

}  // namespace orvanta

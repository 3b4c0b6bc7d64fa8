#pragma once

#include "Base/ControlTimeSource.hpp"
#include "Orvantis/Media/MediaCommandHandling.hpp"

namespace orvanta {

// The media sessions until they are built: the media_* actions are answered as unknown.
class UnavailableMediaCommands final : public MediaCommandHandling {
public:
    explicit UnavailableMediaCommands(base::ControlTimeSource& timeSource) : timeSource_(timeSource) {}

    void handleMediaCommand(const CommandMessage& command, const base::Uuid&, Authorization, double,
                            Completion completion) override {
        completion(CommandResult::failure(command, timeSource_.wallTime(),
                                          "Unknown command: " + command.action.text()));
    }

private:
    base::ControlTimeSource& timeSource_;
};

}  // namespace orvanta

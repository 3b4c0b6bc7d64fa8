#pragma once

#include "Base/ControlTimeSource.hpp"
#include "Orvantis/Commands/MediaCommandHandling.hpp"

namespace orvanta {

// The media side until media sessions are built: media and transport commands are answered as
// unknown, nothing is ever playing and the remote's media actions do nothing.
class UnavailableMediaCommands final : public MediaCommandHandling {
public:
    explicit UnavailableMediaCommands(base::ControlTimeSource& timeSource) : timeSource_(timeSource) {}

    void handleMediaCommand(const CommandMessage& command, const base::Uuid&, Authorization, double,
                            Completion completion) override {
        unknown(command, completion);
    }
    void handleTransport(const CommandMessage& command, Authorization, Completion completion) override {
        unknown(command, completion);
    }
    void readForStatus(bool, std::function<void(std::optional<NowPlayingStatus>)> completion) override {
        completion(std::nullopt);
    }
    void performRemoteAction(MediaAction, Authorization) override {}

private:
    void unknown(const CommandMessage& command, const Completion& completion) {
        completion(
            CommandResult::failure(command, timeSource_.wallTime(), "Unknown command: " + command.action));
    }

    base::ControlTimeSource& timeSource_;
};

}  // namespace orvanta

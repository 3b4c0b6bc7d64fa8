/*
 * Takes commands whose action has a voice input index and declines the rest. A declined command
 * leaves no record and its completion is not called.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Orvantis/Voice/VoiceCommandHandling.hpp"
#include "Orvantis/Wire/VoiceInputActions.hpp"

namespace orvanta::fakes {

// Takes the voice input actions and keeps their completions for the test to call.
class RecordingVoiceInput final : public VoiceCommandHandling {
public:
    bool handleCommand(const CommandMessage& command, const InboundCommandContext&, bool remoteControlEnabled,
                       std::function<void(CommandResult)> completion) override {
        if (voiceInputActionIndex(command.action) == notAVoiceInputActionIndex) return false;
        taken.push_back({command, remoteControlEnabled, std::move(completion)});
        // True means taken, not finished: the completion is still open, and this holds with remote
        // control disabled too.
        return true;
    }

    struct Taken {
        CommandMessage command;
        bool remoteControlEnabled;
        std::function<void(CommandResult)> completion;
    };
    std::vector<Taken> taken;
};

}  // namespace orvanta::fakes

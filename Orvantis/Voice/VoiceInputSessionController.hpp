#pragma once

#include "Orvantis/Voice/VoiceInputControlling.hpp"

namespace orvanta {

// Voice text input. Typing into other applications' fields is not built yet: no voice command is
// taken here (the command controller answers it as unknown), so no session ever exists.
class VoiceInputSessionController final : public VoiceInputControlling {
public:
    bool handleCommand(const CommandMessage&, const InboundCommandContext&, bool,
                       std::function<void(CommandResult)>) override {
        return false;
    }
    void endSessions(const std::optional<base::Uuid>&) override {}
    void stopWatchdog() override { watchdogEnabled_ = false; }
    bool watchdogEnabled() const { return watchdogEnabled_; }

private:
    bool watchdogEnabled_ = true;
};

}  // namespace orvanta

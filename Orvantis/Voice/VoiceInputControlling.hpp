#pragma once

#include <optional>

#include "Base/Uuid.hpp"
#include "Orvantis/Voice/VoiceCommandHandling.hpp"

namespace orvanta {

// Voice input as the application wires it.
class VoiceInputControlling : public VoiceCommandHandling {
public:
    // Ends that connection's voice sessions, or every session when none is given.
    virtual void endSessions(const std::optional<base::Uuid>& connectionID) = 0;
    // At termination: the idle watchdog stops for good.
    virtual void stopWatchdog() = 0;
};

}  // namespace orvanta

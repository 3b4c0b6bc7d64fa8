#pragma once

#include <string_view>

#include "Orvantis/Wire/CommandMessage.hpp"

namespace orvanta {

// The trust store's verdict on a command before anything acts on it.
class CommandSignatureVerifying {
public:
    virtual ~CommandSignatureVerifying() = default;

    // True when the command may run: a supported protocol version, an acceptable message
    // identifier, a finite timestamp, a control key for the connection's device and a valid
    // signature (bound to the connection when required). Never throws, sends nothing.
    virtual bool verifyCommandSignature(const CommandMessage& command, std::string_view connectionDeviceID,
                                        bool requiresBoundSignature) = 0;
};

}  // namespace orvanta

#pragma once

namespace orvanta {

// Ends whatever pairing session is open and returns the pairing flow to idle.
class PairingSessionResetter {
public:
    virtual ~PairingSessionResetter() = default;
    virtual void resetSessionToIdle() = 0;
};

}  // namespace orvanta

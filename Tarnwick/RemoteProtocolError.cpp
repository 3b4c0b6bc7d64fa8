/*
 * Gives each protocol error a fixed text equal to its enumerator's name.
 */
#include "Tarnwick/RemoteProtocolError.hpp"

namespace tarnwick {

std::string_view toString(RemoteProtocolError error) {
    switch (error) {
        case RemoteProtocolError::malformed: return "malformed";
        case RemoteProtocolError::tooLarge: return "tooLarge";
        case RemoteProtocolError::authentication: return "authentication";
        case RemoteProtocolError::pairingClosed: return "pairingClosed";
        case RemoteProtocolError::invalidState: return "invalidState";
        case RemoteProtocolError::persistence: return "persistence";
        case RemoteProtocolError::stopped: return "stopped";
    }
    // Reached only by a value outside the enumeration, such as one cast from 7, which then reads
    // as malformed.
    return "malformed";
}

}  // namespace tarnwick

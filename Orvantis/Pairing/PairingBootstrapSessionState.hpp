/*
 * Tagged value for the stage of a pairing session, with one factory per stage that fills just the
 * fields that stage uses and leaves the others empty. Code that reads a state should check `kind`
 * first, since the other fields carry meaning only for the kinds noted beside them.
 */
#pragma once

#include <string>

#include "Orvantis/Pairing/PairingDate.hpp"

namespace orvanta {

// Where the one QR pairing session stands.
struct PairingBootstrapSessionState {
    enum class Kind { ready, failed, idle, preparing, provisioning, completed, expired };

    Kind kind = Kind::idle;
    PairingDate expiresAt;  // ready only
    std::string reason;     // failed only
    std::string deviceID;   // completed: the phone that paired, when known

    // The factories fill the struct by position, so the order of the fields above is part of their
    // contract: adding or moving a field means changing each of them.
    static PairingBootstrapSessionState ready(PairingDate expiresAt) {
        return {Kind::ready, expiresAt, {}, {}};
    }
    static PairingBootstrapSessionState failed(std::string reason) {
        return {Kind::failed, {}, std::move(reason), {}};
    }
    static PairingBootstrapSessionState idle() { return {Kind::idle, {}, {}, {}}; }
    static PairingBootstrapSessionState preparing() { return {Kind::preparing, {}, {}, {}}; }
    static PairingBootstrapSessionState provisioning() { return {Kind::provisioning, {}, {}, {}}; }
    static PairingBootstrapSessionState completed(std::string deviceID = {}) {
        return {Kind::completed, {}, {}, std::move(deviceID)};
    }
    static PairingBootstrapSessionState expired() { return {Kind::expired, {}, {}, {}}; }

    // Compares the payload too, so two ready states with different expiry dates are unequal.
    bool operator==(const PairingBootstrapSessionState&) const = default;
};

}  // namespace orvanta

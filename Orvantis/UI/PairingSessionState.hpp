#pragma once

#include <optional>
#include <string>

#include "Orvantis/Pairing/PairingDate.hpp"

namespace orvanta {

// Where the pairing session stands, as the pairing window tells it.
struct PairingSessionState {
    enum class Kind { idle, preparing, ready, pairing, completed, failed, expired };

    Kind kind = Kind::idle;
    PairingDate expiresAt;                // ready and pairing
    std::string deviceName;               // completed; empty when the phone is not named
    std::string localizationKey;          // failed: the text key of the failure
    std::optional<std::string> argument;  // failed: what the key's text is formatted with

    static PairingSessionState of(Kind kind, PairingDate expiresAt = {}) {
        return {kind, expiresAt, {}, {}, {}};
    }
    static PairingSessionState failed(std::string key, std::optional<std::string> argument = std::nullopt) {
        return {Kind::failed, {}, {}, std::move(key), std::move(argument)};
    }

    bool operator==(const PairingSessionState&) const = default;
};

}  // namespace orvanta

#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "Orvantis/Pairing/DeviceControlCredentialStoring.hpp"
#include "Platform/UserDefaults.hpp"

namespace orvanta {

// What a launch that discards the stored trust is about to drop, and why, so that pairings never
// vanish without a trace in the log. Counts and reasons only: never a key, never a phone's name.
struct DroppedPairingTrustReport {
    // The keys under which the trust store keeps its document and its markers.
    struct Keys {
        std::string document;
        std::string schemaVersion;
        std::string schemaEpoch;
        std::string cleanupPending;
    };

    std::string reason;
    std::size_t pairedDevices = 0;
    std::size_t pendingCredentials = 0;
    // Unknown when the keychain could not be listed.
    std::optional<std::size_t> controlKeys;

    static DroppedPairingTrustReport describe(const platform::UserDefaults& defaults, const Keys& keys,
                                              const DeviceControlCredentialStoring& credentials);

    bool dropsAnything() const;
    // At notice level when anything is dropped; a first launch, with nothing to drop, at info.
    void log() const;
};

}  // namespace orvanta

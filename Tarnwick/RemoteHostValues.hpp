#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Base/Bytes.hpp"
#include "Base/Json.hpp"
#include "Base/Uuid.hpp"
#include "Tarnwick/RemoteInput.hpp"

namespace tarnwick {

// A PIN pairing window the host opened; the phone's user types the PIN.
struct RemotePairingWindow {
    base::Uuid id;
    std::string pin;
    // Wall-clock seconds since 1970 at which the window closes.
    double expiresAt = 0;

    bool operator==(const RemotePairingWindow&) const = default;
};

// A trusted phone, as it introduced itself during pair-setup.
struct PairedRemoteController {
    std::string id;
    std::string name;
    // Its 32-byte Ed25519 long-term public key.
    base::Bytes publicKey;

    bool operator==(const PairedRemoteController&) const = default;
};

base::Json toJson(const PairedRemoteController& controller);
base::JsonResult<PairedRemoteController> pairedRemoteControllerFromJson(const base::Json& value);

// One verified connection and the phone that verified on it.
struct RemoteSession {
    base::Uuid id;
    std::string controllerID;
    std::string name;

    bool operator==(const RemoteSession&) const = default;
};

// The host's long-term identity. The signing key is a secret: it lives only in the keychain item
// and in memory.
struct RemoteIdentity {
    std::string identifier;
    // Raw 32-byte Ed25519 private key.
    base::Bytes signingKey;

    bool operator==(const RemoteIdentity&) const = default;
};

base::Json toJson(const RemoteIdentity& identity);
base::JsonResult<RemoteIdentity> remoteIdentityFromJson(const base::Json& value);

// What the remote host reports, in order, on its event stream.
struct AppleTVRemoteEvent {
    // Reason codes: "start", "storage", "network".
    struct Failed {
        std::string reason;
        bool operator==(const Failed&) const = default;
    };
    // A phone asked to pair while no window was open; the id names the pending request.
    struct PairingRequested {
        base::Uuid request;
        bool operator==(const PairingRequested&) const = default;
    };
    // A window opened (present) or closed (absent).
    struct Pairing {
        std::optional<RemotePairingWindow> window;
        bool operator==(const Pairing&) const = default;
    };
    struct Controllers {
        std::vector<PairedRemoteController> controllers;
        bool operator==(const Controllers&) const = default;
    };
    struct Connected {
        RemoteSession session;
        bool operator==(const Connected&) const = default;
    };
    struct Disconnected {
        base::Uuid connection;
        bool operator==(const Disconnected&) const = default;
    };
    struct SessionEnded {
        base::Uuid connection;
        bool operator==(const SessionEnded&) const = default;
    };
    // With the trackpad-mode revision the session read the input under.
    struct Input {
        RemoteSession session;
        RemoteInput input;
        std::uint64_t modeRevision = 0;
        bool operator==(const Input&) const = default;
    };
    struct Ready {
        bool operator==(const Ready&) const = default;
    };
    struct Stopped {
        bool operator==(const Stopped&) const = default;
    };

    using Value = std::variant<Failed, PairingRequested, Pairing, Controllers, Connected, Disconnected,
                               SessionEnded, Input, Ready, Stopped>;
    Value value;

    bool operator==(const AppleTVRemoteEvent&) const = default;
};

}  // namespace tarnwick

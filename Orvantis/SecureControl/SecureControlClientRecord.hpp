#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Base/Bytes.hpp"
#include "Base/Task.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/Pairing/PairingBootstrapResponseAttempt.hpp"
#include "Orvantis/SecureControl/BootstrapTerminalDrain.hpp"
#include "Orvantis/SecureControl/CommandPeerClock.hpp"
#include "Orvantis/SecureControl/ConnectionRouteState.hpp"
#include "Platform/SecureTransport.hpp"

namespace orvanta {

// Everything the server knows about one accepted phone connection, from acceptance until it is
// closed. Confined to the main loop; timers and transport callbacks refer to it weakly and find
// it again through the client table before they act.
struct SecureControlClientRecord {
    // Remembered between the bootstrap challenge and the bootstrap request.
    struct BootstrapChallenge {
        std::string sessionID;
        std::string clientNonce;
        std::string serverNonce;
    };

    SecureControlClientRecord(base::Uuid id, std::shared_ptr<platform::TransportConnection> connection,
                              double acceptedAt, base::ControlTimeSource& timeSource)
        : id(id),
          connection(std::move(connection)),
          acceptedAt(acceptedAt),
          bootstrapTerminalDrain(std::make_shared<BootstrapTerminalDrain>(timeSource)) {}

    base::Uuid id;
    std::shared_ptr<platform::TransportConnection> connection;
    double acceptedAt = 0;  // system uptime; orders eviction only
    ConnectionRouteState state = ConnectionRouteState::of(ConnectionRouteState::Kind::connecting);
    std::optional<std::string> deviceID;
    std::optional<std::string> displayName;
    std::optional<base::Bytes> controlPSK;
    std::optional<CommandPeerClock> commandPeerClock;
    bool requiresBoundCommandSignature = false;
    bool acceptedHelloInFlight = false;
    std::optional<std::string> pendingCredentialID;
    std::optional<BootstrapChallenge> bootstrapChallenge;
    bool isPendingCredentialRoute = false;
    bool waitingRestartIssued = false;
    // The transport finished its TLS-PSK and WebSocket handshakes, so the peer holds a key we
    // issued. Until then the connection only counts against the handshake pool and can never
    // push out a connection that got this far.
    bool hasProvenKey = false;
    // The peer has begun its TLS handshake. One that has not said a word yet cannot be a phone
    // in the middle of its handshake, so it is the first to give way in the handshake pool.
    bool hasStartedHandshake = false;
    base::Uuid receiveLoopID = base::Uuid::random();
    // Set while an answer that changes what the phone may do next (the hello's, a credential
    // transaction's) is on its way out. The phone sends its next message as soon as it sees that
    // answer, which can be before our send completes; so the next read waits for the completion,
    // and that message is judged by the state the answer set up.
    bool receiveHeldForAnswer = false;
    // The receive loop whose next read was held back; it is started once the answer has left.
    std::optional<base::Uuid> heldReceiveLoopID;
    base::Task handshakeTimeoutTask;  // the hello or the pending-credential deadline
    base::Task waitingGraceTask;
    base::Task bootstrapResponseTask;
    std::optional<PairingBootstrapResponseAttempt> bootstrapResponseAttempt;
    const std::shared_ptr<BootstrapTerminalDrain> bootstrapTerminalDrain;
};

}  // namespace orvanta

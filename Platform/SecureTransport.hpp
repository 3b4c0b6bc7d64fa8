#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Why a listener or connection stopped or waits. The domain tells the caller how to read `code`:
// POSIX errno values, DNS service-discovery codes (negative, as the discovery daemons report
// them), TLS alerts/library failures, or anything else the network stack reports.
struct TransportError {
    enum class Domain { posix, dns, tls, network };

    Domain domain = Domain::network;
    int code = 0;
    std::string description;

    bool operator==(const TransportError&) const = default;
};

// One pre-shared key the TLS layer accepts. The identity is matched byte for byte.
struct TlsPskIdentity {
    std::string identity;
    std::vector<std::uint8_t> key;
};

struct TcpOptions {
    bool noDelay = true;
    bool keepAlive = true;
    int keepAliveIdleSeconds = 5;
    int keepAliveIntervalSeconds = 2;
    int keepAliveCount = 3;
    // Time allowed from acceptance until the WebSocket handshake has completed.
    double connectionTimeoutSeconds = 5;
    // Time allowed for a TLS ClientHello to arrive whole once its first bytes came: a phone sends
    // it in one piece, so a peer that dribbles it holds a handshake slot for nothing.
    double clientHelloTimeoutSeconds = 2;
    // How long unacknowledged data may stay outstanding before the connection is dropped.
    double connectionDropTimeSeconds = 8;
};

struct WebSocketOptions {
    // Given every subprotocol the client offers (in order), returns the one to answer with, or
    // none to refuse the handshake. Runs on the transport's own thread: it must not touch state
    // owned by another loop.
    std::function<std::optional<std::string>(const std::vector<std::string>& offered)> selectSubprotocol;
    std::size_t maximumMessageSize = 262144;
    bool automaticallyReplyToPing = true;
};

// Everything a listener needs, fixed when it is built. The identity table is a snapshot: a
// listener never sees later changes, which is why credential changes rebuild the listener.
struct ListenerParameters {
    std::uint16_t port = 0;  // 0: the system picks one
    bool reuseLocalAddress = true;
    TcpOptions tcp;
    std::vector<TlsPskIdentity> identities;
    WebSocketOptions webSocket;
    // Connections still in their TCP, TLS or WebSocket handshake. They are the listener's own
    // business: a new one beyond this many pushes out a stranger's stalled connection of the peer
    // address (or IPv6 /64) that holds the most of them, and none of them is handed over before
    // its peer proved one of the keys. A system with few descriptors gets a smaller pool (0 counts
    // as 1).
    std::size_t maximumPendingHandshakes = 256;
    // Of those, how many one peer address (an IPv6 peer: its /64, unless its own address lately
    // proved a key) may hold at once (0 counts as 1), so that a host flooding the port fills only
    // its own share and a phone elsewhere always finds room. A newcomer whose share is full pushes
    // out only that share's own silent ones.
    std::size_t maximumPendingHandshakesPerSource = 16;
};

struct ListenerState {
    enum class Kind { setup, waiting, ready, failed, cancelled };

    Kind kind = Kind::setup;
    std::optional<TransportError> error;  // set for waiting and failed
};

struct ConnectionState {
    enum class Kind { setup, preparing, waiting, ready, failed, cancelled };

    Kind kind = Kind::setup;
    std::optional<TransportError> error;  // set for waiting and failed
};

// One completed receive. No content with `isComplete` means the peer ended the stream.
struct ReceivedMessage {
    std::optional<std::vector<std::uint8_t>> content;
    bool isBinary = false;
    bool isComplete = false;
    std::optional<TransportError> error;
};

// An accepted phone connection: TCP, TLS-PSK and WebSocket. Handlers run on the transport's own
// thread (or, for the simulated transport, wherever the test drives it); receivers hop to their
// own loop and re-check identity there. Every operation may be called from any thread.
class TransportConnection {
public:
    using StateHandler = std::function<void(const ConnectionState&)>;
    using ReceiveHandler = std::function<void(ReceivedMessage)>;
    using SendCompletion = std::function<void(std::optional<TransportError>)>;

    virtual ~TransportConnection() = default;

    // An empty handler removes the current one; nothing is reported after that.
    virtual void setStateHandler(StateHandler handler) = 0;
    virtual void start() = 0;
    // Asks a waiting connection to try again; ignored in any other state.
    virtual void restart() = 0;
    virtual void cancel() = 0;
    virtual ConnectionState state() const = 0;

    // Reads one whole WebSocket message.
    virtual void receiveMessage(ReceiveHandler handler) = 0;
    // Sends one binary WebSocket message; the completion may be empty.
    virtual void send(std::vector<std::uint8_t> message, SendCompletion completion) = 0;
};

class TransportListener {
public:
    using StateHandler = std::function<void(const ListenerState&)>;
    using NewConnectionHandler = std::function<void(std::shared_ptr<TransportConnection>)>;

    virtual ~TransportListener() = default;

    virtual void setStateHandler(StateHandler handler) = 0;
    // A connection handed over here is neither started nor refused: the receiver either starts
    // it or cancels it. A transport may finish the handshakes first and hand over only the
    // connections whose peer proved a key (the real one does); those report `ready` once started.
    // Without a handler, or once the listener is cancelled, connections still in their handshake
    // are closed.
    virtual void setNewConnectionHandler(NewConnectionHandler handler) = 0;
    // The bound port once the listener is ready.
    virtual std::optional<std::uint16_t> port() const = 0;
    virtual void start() = 0;
    // Stops listening; the state handler then reports `cancelled` once.
    virtual void cancel() = 0;
};

// Builds listeners. The transport must outlive every listener and connection it made.
class SecureTransport {
public:
    virtual ~SecureTransport() = default;

    virtual std::expected<std::shared_ptr<TransportListener>, TransportError> makeListener(
        const ListenerParameters& parameters) = 0;
};

}  // namespace platform

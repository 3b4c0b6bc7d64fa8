#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/SecureTransport.hpp"

namespace platform {

// A plain TCP connection handed over by a StreamListener. Handlers run on the transport's
// executor; receivers that live elsewhere hop to their own loop.
class StreamConnection {
public:
    using StateHandler = std::function<void(const ConnectionState&)>;
    using ReceiveHandler = std::function<void(ReceivedMessage)>;
    using SendCompletion = std::function<void(std::optional<TransportError>)>;

    virtual ~StreamConnection() = default;

    // An empty handler removes the current one; nothing is reported after that.
    virtual void setStateHandler(StateHandler handler) = 0;
    virtual void start() = 0;
    virtual void cancel() = 0;
    // Reads between 1 and `maximum` bytes. `isComplete` with no content: the peer ended the stream.
    virtual void receive(std::size_t maximum, ReceiveHandler handler) = 0;
    // Writes all bytes, in the order the sends were made.
    virtual void send(std::vector<std::uint8_t> bytes, SendCompletion completion) = 0;
    // The peer's address without its port, IPv4 written as IPv4 also when it came in over an IPv6
    // socket; empty when the system could not tell. Fixed when the connection is accepted.
    virtual std::string remoteAddress() const = 0;
};

class StreamListener {
public:
    using StateHandler = std::function<void(const ListenerState&)>;
    using NewConnectionHandler = std::function<void(std::shared_ptr<StreamConnection>)>;

    virtual ~StreamListener() = default;

    // An empty handler removes the current one.
    virtual void setStateHandler(StateHandler handler) = 0;
    // A connection handed over here is not started: the receiver starts or cancels it.
    virtual void setNewConnectionHandler(NewConnectionHandler handler) = 0;
    // The bound port once the listener is ready.
    virtual std::optional<std::uint16_t> port() const = 0;
    virtual void start() = 0;
    virtual void cancel() = 0;
};

// Builds plain TCP listeners on a port the system chooses.
class StreamTransport {
public:
    virtual ~StreamTransport() = default;
    virtual std::expected<std::shared_ptr<StreamListener>, TransportError> makeListener() = 0;
};

}  // namespace platform

#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/StreamTransport.hpp"

namespace platform {

// A connection the test plays the peer of: it hands bytes in, ends the stream, fails it, and
// reads what the receiver sent. Everything runs where the test calls it.
class ScriptedStreamConnection final : public StreamConnection {
public:
    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
    void start() override { started = true; }
    void cancel() override {
        if (cancelled) return;
        cancelled = true;
        if (auto handler = stateHandler_) handler({ConnectionState::Kind::cancelled, std::nullopt});
    }
    void receive(std::size_t maximum, ReceiveHandler handler) override {
        receiveMaximum = maximum;
        pendingReceive_ = std::move(handler);
    }
    void send(std::vector<std::uint8_t> bytes, SendCompletion completion) override {
        sent.push_back(std::move(bytes));
        if (completion)
            completion(failSends
                           ? std::optional(TransportError{TransportError::Domain::posix, 32, "broken pipe"})
                           : std::nullopt);
    }

    // The peer's side. Each returns false when no receive was waiting.
    bool deliver(std::vector<std::uint8_t> bytes, bool complete = false) {
        return complete_({std::move(bytes), true, complete, std::nullopt});
    }
    bool deliverEnd() { return complete_({std::nullopt, true, true, std::nullopt}); }
    bool deliverNothing() { return complete_({std::nullopt, true, false, std::nullopt}); }
    bool deliverError() {
        return complete_(
            {std::nullopt, true, false, TransportError{TransportError::Domain::posix, 104, "reset"}});
    }
    void fail() {
        if (auto handler = stateHandler_) {
            handler(
                {ConnectionState::Kind::failed, TransportError{TransportError::Domain::posix, 104, "reset"}});
        }
    }
    bool isReceiving() const { return static_cast<bool>(pendingReceive_); }
    std::string remoteAddress() const override { return address; }

    // Each connection comes from a host of its own unless the test says otherwise.
    std::string address;
    bool started = false;
    bool cancelled = false;
    bool failSends = false;
    std::size_t receiveMaximum = 0;
    std::vector<std::vector<std::uint8_t>> sent;

private:
    bool complete_(ReceivedMessage message) {
        if (!pendingReceive_) return false;
        auto handler = std::move(pendingReceive_);
        pendingReceive_ = nullptr;
        handler(std::move(message));
        return true;
    }

    StateHandler stateHandler_;
    ReceiveHandler pendingReceive_;
};

class ScriptedStreamListener final : public StreamListener {
public:
    explicit ScriptedStreamListener(std::uint16_t port) : port_(port) {}

    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
    void setNewConnectionHandler(NewConnectionHandler handler) override {
        connectionHandler_ = std::move(handler);
    }
    std::optional<std::uint16_t> port() const override { return port_; }
    void start() override { started = true; }
    void cancel() override {
        if (cancelled) return;
        cancelled = true;
        report({ListenerState::Kind::cancelled, std::nullopt});
    }

    void report(const ListenerState& state) {
        if (auto handler = stateHandler_) handler(state);
    }
    // Hands a new connection over, as a phone connecting would; none when no handler is set.
    // Without an address the connection comes from a host no other connection came from.
    std::shared_ptr<ScriptedStreamConnection> connect(std::string address = {}) {
        auto connection = std::make_shared<ScriptedStreamConnection>();
        connection->address = address.empty() ? "host-" + std::to_string(++anonymousHosts_) : address;
        if (auto handler = connectionHandler_) handler(connection);
        return connection;
    }

    bool started = false;
    bool cancelled = false;

private:
    inline static int anonymousHosts_ = 0;
    std::uint16_t port_;
    StateHandler stateHandler_;
    NewConnectionHandler connectionHandler_;
};

// Every listener made is kept, in order, for the test to drive.
class ScriptedStreamTransport final : public StreamTransport {
public:
    std::expected<std::shared_ptr<StreamListener>, TransportError> makeListener() override {
        if (failNextListener) {
            failNextListener = false;
            return std::unexpected(TransportError{TransportError::Domain::posix, 98, "address in use"});
        }
        auto listener =
            std::make_shared<ScriptedStreamListener>(static_cast<std::uint16_t>(49152 + listeners.size()));
        listeners.push_back(listener);
        return listener;
    }

    bool failNextListener = false;
    std::vector<std::shared_ptr<ScriptedStreamListener>> listeners;
};

}  // namespace platform

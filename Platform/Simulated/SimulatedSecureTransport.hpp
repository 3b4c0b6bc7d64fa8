/*
 * Simulates the listening side of a transport without opening a socket. The transport hands out
 * listeners and keeps a shared reference to each, so a test can fetch the latest one and play
 * states or connections into the handlers the server installed. Starting a listener only sets a
 * flag; readiness comes when the test reports it. States and connections played before a handler
 * is installed are lost, not queued.
 */
#pragma once

#include <vector>

#include "Platform/SecureTransport.hpp"

namespace platform {

// A listener the test drives: it reports exactly the states the test tells it to.
class SimulatedTransportListener final : public TransportListener {
public:
    explicit SimulatedTransportListener(ListenerParameters parameters) : parameters_(std::move(parameters)) {}

    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
    void setNewConnectionHandler(NewConnectionHandler handler) override {
        newConnectionHandler_ = std::move(handler);
    }
    std::optional<std::uint16_t> port() const override { return port_; }
    void start() override { started_ = true; }
    void cancel() override;

    // Scripting.
    void reportReady(std::optional<std::uint16_t> port);
    // The reporting calls check neither started() nor cancelled(), so a test can also play a state
    // that arrives after cancellation.
    void reportWaiting(TransportError error);
    void reportFailed(TransportError error);
    void deliver(std::shared_ptr<TransportConnection> connection);
    // A listener that never confirms its cancellation, as a stuck network stack would.
    bool confirmsCancellation = true;

    const ListenerParameters& parameters() const { return parameters_; }
    bool started() const { return started_; }
    bool cancelled() const { return cancelled_; }
    bool hasStateHandler() const { return static_cast<bool>(stateHandler_); }
    bool hasNewConnectionHandler() const { return static_cast<bool>(newConnectionHandler_); }

private:
    void report(const ListenerState& state);

    ListenerParameters parameters_;
    StateHandler stateHandler_;
    NewConnectionHandler newConnectionHandler_;
    // Empty until readiness is reported, and kept after a later failure or cancellation.
    std::optional<std::uint16_t> port_;
    bool started_ = false;
    bool cancelled_ = false;
};

// Records every listener it makes; a test can make the next creations fail.
class SimulatedSecureTransport final : public SecureTransport {
public:
    std::expected<std::shared_ptr<TransportListener>, TransportError> makeListener(
        const ListenerParameters& parameters) override;

    // With `times` 2, the next two makeListener calls return the error and the third succeeds:
    // three attempts, one listener. A new call replaces the remaining count instead of adding to
    // it.
    void failCreations(TransportError error, int times = 1);

    const std::vector<std::shared_ptr<SimulatedTransportListener>>& listeners() const { return listeners_; }
    std::shared_ptr<SimulatedTransportListener> latest() const {
        // Null until a creation has succeeded; failed attempts add no listener.
        return listeners_.empty() ? nullptr : listeners_.back();
    }
    int creationAttempts() const { return creationAttempts_; }

private:
    std::vector<std::shared_ptr<SimulatedTransportListener>> listeners_;
    std::optional<TransportError> creationFailure_;
    int creationFailures_ = 0;
    int creationAttempts_ = 0;
};

}  // namespace platform

/*
 * Drives listener callbacks inline from the test's calls and makes listeners, or refuses to while
 * scripted failures remain.
 */
#include "Platform/Simulated/SimulatedSecureTransport.hpp"

namespace platform {

void SimulatedTransportListener::report(const ListenerState& state) {
    // The call goes through a copy, so a handler that replaces or clears the stored one does not
    // destroy itself while running.
    if (auto handler = stateHandler_) handler(state);
}

void SimulatedTransportListener::cancel() {
    if (cancelled_) return;
    // Set before reporting, so a handler that calls cancel again returns at once and the state is
    // reported once.
    cancelled_ = true;
    if (confirmsCancellation) report({ListenerState::Kind::cancelled, std::nullopt});
}

void SimulatedTransportListener::reportReady(std::optional<std::uint16_t> port) {
    // Stored first, so a ready handler that asks for port() gets the new value.
    port_ = port;
    report({ListenerState::Kind::ready, std::nullopt});
}

void SimulatedTransportListener::reportWaiting(TransportError error) {
    report({ListenerState::Kind::waiting, std::move(error)});
}

void SimulatedTransportListener::reportFailed(TransportError error) {
    report({ListenerState::Kind::failed, std::move(error)});
}

void SimulatedTransportListener::deliver(std::shared_ptr<TransportConnection> connection) {
    if (auto handler = newConnectionHandler_) handler(std::move(connection));
}

std::expected<std::shared_ptr<TransportListener>, TransportError> SimulatedSecureTransport::makeListener(
    const ListenerParameters& parameters) {
    ++creationAttempts_;
    if (creationFailures_ > 0) {
        --creationFailures_;
        // The count rises above zero only through failCreations, which also sets the error, so
        // there is a value to read here.
        return std::unexpected(*creationFailure_);
    }
    auto listener = std::make_shared<SimulatedTransportListener>(parameters);
    listeners_.push_back(listener);
    return listener;
}

void SimulatedSecureTransport::failCreations(TransportError error, int times) {
    creationFailure_ = std::move(error);
    creationFailures_ = times;
}

}  // namespace platform

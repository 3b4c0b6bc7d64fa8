/*
 * Moves messages between a test and the server through a send queue and a single receive slot.
 * Sends leave in order, and each completion runs inline; a delivered message uses up the receive,
 * so the server must ask again for the next.
 */
#include "Platform/Simulated/SimulatedTransportConnection.hpp"

namespace platform {

void SimulatedTransportConnection::restart() {
    // Only a waiting connection counts a restart, and its state stays waiting until the test
    // reports another.
    if (state_.kind != ConnectionState::Kind::waiting) return;
    ++restartCount_;
}

void SimulatedTransportConnection::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    // Like the real connection, whatever was queued still goes out before the close.
    completeSends();
    reportState({ConnectionState::Kind::cancelled, std::nullopt});
}

void SimulatedTransportConnection::receiveMessage(ReceiveHandler handler) {
    receiveHandler_ = std::move(handler);
}

void SimulatedTransportConnection::send(std::vector<std::uint8_t> message, SendCompletion completion) {
    pendingSends_.push_back({std::move(message), std::move(completion)});
    if (completesSendsAtOnce) completeSends();
}

void SimulatedTransportConnection::completeSends() {
    while (!pendingSends_.empty()) {
        auto next = std::move(pendingSends_.front());
        // Removed before its completion runs, so a completion may send again without this entry
        // being handled twice.
        pendingSends_.pop_front();
        // With an error set, the message is dropped from the record but its completion still runs.
        if (!sendError) sent_.push_back(std::move(next.message));
        if (next.completion) next.completion(sendError);
    }
}

void SimulatedTransportConnection::reportState(ConnectionState state) {
    state_ = state;
    if (stateHandler_) stateHandler_(state);
}

bool SimulatedTransportConnection::deliver(ReceivedMessage message) {
    if (!receiveHandler_) return false;
    auto handler = std::move(receiveHandler_);
    // The slot is emptied before the call because the handler may register the next receive;
    // clearing it afterwards would lose that one.
    receiveHandler_ = nullptr;
    handler(std::move(message));
    return true;
}

bool SimulatedTransportConnection::deliverBinary(std::vector<std::uint8_t> bytes) {
    return deliver({std::move(bytes), true, true, std::nullopt});
}

}  // namespace platform

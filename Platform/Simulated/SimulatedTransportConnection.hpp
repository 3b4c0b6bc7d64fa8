#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "Platform/SecureTransport.hpp"

namespace platform {

// A phone connection the test drives: it reports the states it is told to, hands each message
// the test delivers to the one pending receive, and records what the server sends. Handlers run
// inline on the caller's thread, like a network stack that reports on the caller's queue.
class SimulatedTransportConnection final : public TransportConnection {
public:
    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
    void start() override { ++startCount_; }
    void restart() override;
    void cancel() override;
    ConnectionState state() const override { return state_; }
    void receiveMessage(ReceiveHandler handler) override;
    void send(std::vector<std::uint8_t> message, SendCompletion completion) override;

    // Scripting.
    void reportState(ConnectionState state);
    void reportReady() { reportState({ConnectionState::Kind::ready, std::nullopt}); }
    void reportWaiting() {
        reportState(
            {ConnectionState::Kind::waiting, TransportError{TransportError::Domain::posix, 50, "down"}});
    }
    // Completes the pending receive; returns false when none is pending.
    bool deliver(ReceivedMessage message);
    bool deliverBinary(std::vector<std::uint8_t> bytes);
    // When false, sends stay pending until `completeSends` is called.
    bool completesSendsAtOnce = true;
    // The error the next completed sends report.
    std::optional<TransportError> sendError;
    void completeSends();

    int startCount() const { return startCount_; }
    int restartCount() const { return restartCount_; }
    bool cancelled() const { return cancelled_; }
    bool hasStateHandler() const { return static_cast<bool>(stateHandler_); }
    bool hasPendingReceive() const { return static_cast<bool>(receiveHandler_); }
    const std::vector<std::vector<std::uint8_t>>& sent() const { return sent_; }

private:
    struct PendingSend {
        std::vector<std::uint8_t> message;
        SendCompletion completion;
    };

    StateHandler stateHandler_;
    ReceiveHandler receiveHandler_;
    ConnectionState state_;
    std::deque<PendingSend> pendingSends_;
    std::vector<std::vector<std::uint8_t>> sent_;
    int startCount_ = 0;
    int restartCount_ = 0;
    bool cancelled_ = false;
};

}  // namespace platform

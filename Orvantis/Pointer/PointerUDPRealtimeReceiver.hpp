#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <variant>

#include "Base/Bytes.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/Core/InboundCommandContext.hpp"
#include "Orvantis/Core/SecureControlError.hpp"
#include "Platform/SecureTransport.hpp"

namespace orvanta {

// One pointer session's encrypted UDP channel: a listener on a free port that accepts the phone's
// motion datagrams and hands their packets to the main loop. Every report, the start completion
// and each delivered packet alike, arrives on the main loop.
class PointerUDPRealtimeReceiver {
public:
    static constexpr std::size_t keyMaterialSize = 32;

    using StartError = std::variant<platform::TransportError, SecureControlError>;
    using StartResult = std::expected<std::uint16_t, StartError>;
    using StartCompletion = std::function<void(StartResult)>;
    using Delivery =
        std::function<void(std::span<const std::uint8_t> packet, const InboundCommandContext& context)>;

    // The channel's keys are derived from the key material and the session identifier; either
    // being unusable means no receiver.
    enum class CreationError { invalidKeyMaterial, invalidSessionID };

    struct Inputs {
        std::uint64_t sessionID = 0;
        std::uint32_t noncePrefix = 0;
        base::Bytes keyMaterial;
        InboundCommandContext context;
        Delivery delivery;
    };

    using Made = std::expected<std::shared_ptr<PointerUDPRealtimeReceiver>, CreationError>;
    using Factory = std::function<Made(Inputs)>;

    static std::expected<void, CreationError> checkInputs(const Inputs& inputs);

    explicit PointerUDPRealtimeReceiver(const InboundCommandContext& context)
        : controlConnectionID_(context.connectionID) {}
    virtual ~PointerUDPRealtimeReceiver() = default;
    PointerUDPRealtimeReceiver(const PointerUDPRealtimeReceiver&) = delete;
    PointerUDPRealtimeReceiver& operator=(const PointerUDPRealtimeReceiver&) = delete;

    // The completion runs exactly once: at once when the receiver was already started or
    // cancelled (`pointerTransportUnavailable`) or its listener cannot be made, else when the
    // listener reports its port or fails, or with `disconnected` when the receiver is cancelled
    // first.
    virtual void start(StartCompletion completion) = 0;
    // Idempotent. A start still pending hears `disconnected` before this returns.
    virtual void cancel() = 0;

    // The control connection that negotiated this channel.
    const base::Uuid& controlConnectionID() const { return controlConnectionID_; }

private:
    base::Uuid controlConnectionID_;
};

}  // namespace orvanta

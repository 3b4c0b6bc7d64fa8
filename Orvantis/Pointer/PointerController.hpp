#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Base/ActivityTimer.hpp"
#include "Base/ControlTimeSource.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/Core/ConnectionEventRecorder.hpp"
#include "Orvantis/Pointer/PointerControlling.hpp"
#include "Orvantis/Pointer/PointerEventPayload.hpp"
#include "Orvantis/Pointer/PointerEventSink.hpp"
#include "Orvantis/Pointer/PointerMotionPacket.hpp"
#include "Orvantis/Wire/MotionSpace.hpp"

namespace orvanta {

// Turns a paired phone into this computer's trackpad. It owns at most one pointer session,
// checks every pointer command and motion packet against it (who sends, on which connection,
// with which sequence), drives the event sink and answers. It also lets the TV remote's native
// gestures drive the pointer when no phone holds it, and lets go of held input when the phone
// falls silent. Confined to the main loop.
class PointerController final : public PointerControlling {
public:
    // Reception state of the gesture in progress (cumulative travel, serial order).
    struct MotionReceiverState {
        std::optional<std::uint32_t> gestureID{};
        std::optional<std::uint32_t> lastGestureID{};
        std::optional<std::uint32_t> lastSequence{};
        double cumulativeX = 0;
        double cumulativeY = 0;
        bool terminalPacketReceived = false;
    };

    struct ScrollStreamReceiverState {
        std::optional<std::uint32_t> streamID{};
        std::optional<std::uint32_t> lastStreamID{};
        std::optional<std::uint32_t> lastSequence{};
        double cumulativeX = 0;
        double cumulativeY = 0;
        bool isMomentum = false;
        std::uint64_t lastSenderTimeMicros = 0;
    };

    struct ActiveSession {
        std::uint64_t id = 0;
        // The connection's authenticated device, in canonical form.
        std::string deviceID{};
        base::Uuid controlConnectionID{};
        MotionSpace motionSpace = MotionSpace::appAcceleratedV1;
        std::set<std::string, std::less<>> capabilities{};
        std::optional<std::string> realtimeToken{};
        std::uint64_t lastReliableSequence = 0;
        std::uint64_t lastRealtimeSequence = 0;
        double lastActivity = 0;
        PointerButtons pressedButtons{};
        MotionReceiverState motion{};
        std::optional<PointerScrollPhase> scrollPhase{};
        ScrollStreamReceiverState scrollStream{};

        bool hasCapability(std::string_view capability) const { return capabilities.contains(capability); }
        bool holdsInput() const {
            return !pressedButtons.empty() || motion.gestureID || scrollPhase || scrollStream.streamID;
        }
    };

    struct Collaborators {
        std::unique_ptr<PointerEventSink> eventSink;
        base::ControlTimeSource& timeSource;
        // Whether synthetic input can reach the desktop now.
        std::function<bool()> canPostEvents;
        // Asks the user for posting access; made only at session start. May do nothing.
        std::function<void()> requestPostEventAccess = [] {};
        bool watchdogEnabled = true;
    };

    static constexpr double watchdogInterval = 0.5;
    static constexpr double staleInputSeconds = 3.0;

    explicit PointerController(Collaborators collaborators);
    ~PointerController() override;

    PointerMessageDisposition handleMessage(const CommandMessage& command,
                                            const InboundCommandContext& context,
                                            bool remoteControlEnabled) override;
    std::optional<std::uint64_t> activeSessionIDForConnection(const base::Uuid& connectionID) const override;
    bool bindRealtimeToken(const base::Uuid& connectionID, std::string_view token) override;
    void connectionEnded(const std::optional<base::Uuid>& connectionID) override;
    void handleMotionPacket(std::span<const std::uint8_t> packet, const InboundCommandContext& context,
                            bool remoteControlEnabled) override;
    void cleanup() override;

    // Native gestures of the TV remote, owned by one remote session at a time.
    bool canDriveNativeGesture(const base::Uuid& owner) const;
    bool beginNativeGesture(const base::Uuid& owner);
    void moveNativePointer(const base::Uuid& owner, double dx, double dy);
    void endNativeGesture(const std::optional<base::Uuid>& owner);

    PointerEventSink& eventSink() { return *eventSink_; }
    const std::optional<ActiveSession>& activeSession() const { return activeSession_; }
    const std::optional<base::Uuid>& nativeGestureOwner() const { return nativeGestureOwner_; }
    const ConnectionEventRecorder& eventRecorder() const { return eventRecorder_; }
    bool isWatchdogArmed() const { return watchdogTimer_.isPending(); }

private:
    enum class SequenceClass { realtime, reliable };

    CommandResult success(const CommandMessage& command) const;
    CommandResult failure(const CommandMessage& command, std::string_view error) const;
    PointerMessageDisposition dispatch(int index, const CommandMessage& command,
                                       const InboundCommandContext& context);

    // Session lifecycle.
    CommandResult startSession(const CommandMessage& command, const InboundCommandContext& context);
    CommandResult endSession(const CommandMessage& command, const InboundCommandContext& context);
    void endActiveSession(std::string_view reason);
    void setSession(std::optional<ActiveSession> session);
    void setNativeOwner(std::optional<base::Uuid> owner);

    // Event commands.
    std::optional<PointerEventPayload> validate(const CommandMessage& command,
                                                const InboundCommandContext& context,
                                                SequenceClass sequenceClass,
                                                std::int64_t maximumAgeMilliseconds);
    CommandResult handleClick(const CommandMessage& command, const InboundCommandContext& context);
    CommandResult handleButton(const CommandMessage& command, const InboundCommandContext& context);
    CommandResult handleTrackpadAction(const CommandMessage& command, const InboundCommandContext& context);
    CommandResult handleCancelAllInput(const CommandMessage& command, const InboundCommandContext& context);
    void handleHeartbeat(const CommandMessage& command, const InboundCommandContext& context);
    void handleScroll(const CommandMessage& command, const InboundCommandContext& context);
    // Returns false when an event could not be posted.
    bool syncPressedButtons(ActiveSession& session, std::uint16_t mask);
    void endScrollInput(ActiveSession& session);
    void releaseHeldInput(ActiveSession& session);

    // Packets and checkpoints.
    void handleScrollPacket(ActiveSession& session, std::span<const std::uint8_t> packet,
                            std::uint64_t receivedAtMicros);
    void beginGesture(ActiveSession& session, std::uint32_t gestureID);
    void submitScrollStreamEnd(const ScrollStreamReceiverState& stream, bool immediate);
    CommandResult handleGestureCheckpoint(const CommandMessage& command,
                                          const InboundCommandContext& context);
    CommandResult handleScrollCheckpoint(const CommandMessage& command, const InboundCommandContext& context);

    // Watchdog.
    void armWatchdog();
    void releaseStaleInput();
    bool holdsInput() const;

    std::optional<ActiveSession> activeSession_;
    std::optional<base::Uuid> nativeGestureOwner_;
    double nativeLastActivity_ = 0;
    std::unique_ptr<PointerEventSink> eventSink_;
    base::ControlTimeSource& timeSource_;
    std::function<bool()> canPostEvents_;
    std::function<void()> requestPostEventAccess_;
    ConnectionEventRecorder eventRecorder_;
    base::ActivityTimer watchdogTimer_;
    bool watchdogEnabled_;
    // The watchdog's tick holds this weakly: a pending tick never reaches a destroyed controller.
    std::shared_ptr<PointerController*> self_;
};

// Device identifiers as a pointer session keeps and compares them: the canonical form when the
// text is an identifier, else the text itself.
std::string canonicalPointerDevice(std::string_view deviceID);
bool isSamePointerDevice(std::string_view sessionDevice, std::string_view other);

}  // namespace orvanta

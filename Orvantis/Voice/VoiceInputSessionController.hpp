#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "Base/ActivityTimer.hpp"
#include "Base/ControlTimeSource.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/Voice/VoiceInputControlling.hpp"
#include "Orvantis/Voice/VoiceInputPayload.hpp"
#include "Orvantis/Voice/VoiceInputTargetTransaction.hpp"
#include "Orvantis/Voice/VoiceTextInputSinking.hpp"
#include "Orvantis/Wire/VoiceInputFieldSnapshot.hpp"

namespace orvanta {

// Turns the phone's voice input commands into sessions on the focused text field. At most one
// session owns the field at a time; it belongs to one phone and one control connection. Ended
// sessions are remembered by key, so a resent command gets the same answer and a session
// identifier is never used twice. Main loop only; the capture and the work on the field run
// elsewhere (one transaction per session) and come back through weak references, so every step
// is decided again when its answer arrives.
class VoiceInputSessionController final : public VoiceInputControlling {
public:
    static constexpr std::size_t defaultMaximumTerminalSessions = 8192;
    static constexpr double idleTimeout = 300.0;
    static constexpr double watchdogInterval = 15.0;
    // Waiting replies of one commit or closing, and queued previews of one session.
    static constexpr std::size_t maximumWaiting = 64;

    VoiceInputSessionController(base::ControlTimeSource& clock, std::unique_ptr<VoiceTextInputSinking> sink,
                                std::size_t maximumTerminalSessions = defaultMaximumTerminalSessions);
    ~VoiceInputSessionController() override;

    bool handleCommand(const CommandMessage& command, const InboundCommandContext& context,
                       bool remoteControlEnabled, std::function<void(CommandResult)> completion) override;
    void endSessions(const std::optional<base::Uuid>& connectionID) override;
    void stopWatchdog() override;

    bool watchdogEnabled() const { return watchdogEnabled_; }
    bool hasActiveSession() const { return active_.has_value(); }
    bool isCapturing() const { return starting_.has_value(); }
    std::size_t rememberedSessions() const { return terminal_.size(); }

private:
    struct SessionKey {
        std::string deviceID;
        base::Uuid sessionID;
        bool operator==(const SessionKey&) const = default;
    };
    struct SessionKeyHash {
        std::size_t operator()(const SessionKey& key) const noexcept;
    };
    struct ActiveSession {
        SessionKey key;
        base::Uuid connectionID;
        std::shared_ptr<VoiceInputTargetTransaction> target;
        bool liveOutput = false;
        std::int64_t revision = 0;
        std::string text;
        double lastActivity = 0;
        std::optional<VoiceInputFieldSnapshot> fieldSnapshot;
    };
    using Completions = std::vector<VoiceStepCompletion>;
    struct Closing {
        base::Uuid connectionID;
        VoiceInputIssue issue;  // why the session was finished
        Completions completions;
    };
    struct Closed {
        VoiceInputIssue issue;
    };
    struct Pending {
        base::Uuid commitID;
        base::Uuid connectionID;
        Completions completions;
    };
    struct Completed {
        base::Uuid commitID;
        VoiceStepResult result;
    };
    using TerminalState = std::variant<Closing, Closed, Pending, Completed>;
    struct TerminalEntry {
        TerminalState state;
        std::list<SessionKey>::iterator age;
    };
    // A start whose field is being captured. Cancelled or ended meanwhile, it is answered and
    // remembered at once and its capture's answer is dropped; new starts wait for that answer.
    struct Starting {
        std::uint64_t ticket = 0;
        SessionKey key;
        base::Uuid connectionID;
        bool liveOutput = false;
        std::int64_t revision = 0;
        std::string text;
        Completions replies;
        bool abandoned = false;
    };
    // Everything a step needs of its command.
    struct Step {
        const VoiceInputPayload& payload;
        const SessionKey& key;
        const InboundCommandContext& context;
        VoiceStepCompletion reply;
    };

    void start(Step step);
    void update(Step step);
    void commit(Step step, bool entireField);
    void cancel(Step step);
    void readField(Step step, const CommandMessage& command,
                   const std::function<void(CommandResult)>& completion);

    void startSession(const VoiceInputPayload& payload, const SessionKey& key,
                      const InboundCommandContext& context, const VoiceStepCompletion& reply);
    void finishStarting(std::uint64_t ticket, VoiceTextInputSinking::Captured captured);
    void abandonStarting(VoiceInputIssue issue);
    void finishReadField(VoiceTextInputTarget::FieldRead text, const VoiceStepCompletion& reply,
                         const CommandMessage& command, const std::function<void(CommandResult)>& completion);
    void finishSession(VoiceInputIssue issue, VoiceStepCompletion completion);
    void finishClosing(const SessionKey& key, VoiceStepResult result);
    void resolvePendingCommit(const SessionKey& key, const base::Uuid& commitID, VoiceStepResult result);
    ActiveSession* matchingActiveSession(const SessionKey& key, const InboundCommandContext& context);
    void scheduleWatchdog();
    void expireIdleSession();

    TerminalState* terminalState(const SessionKey& key);
    void storeTerminal(const SessionKey& key, TerminalState state);
    // Lets the oldest ended sessions go until at most `limit` are remembered; false when the
    // remaining ones are all still running.
    bool makeRoom(std::size_t limit);

    base::ControlTimeSource& clock_;
    std::unique_ptr<VoiceTextInputSinking> sink_;
    std::size_t maximumTerminalSessions_;
    std::optional<ActiveSession> active_;
    std::optional<Starting> starting_;
    std::uint64_t startTickets_ = 0;
    int closingSessions_ = 0;
    std::uint64_t lifecycleGeneration_ = 0;
    std::unordered_map<SessionKey, std::shared_ptr<VoiceInputTargetTransaction>, SessionKeyHash>
        pendingTargets_;
    std::unordered_map<SessionKey, TerminalEntry, SessionKeyHash> terminal_;
    std::list<SessionKey> terminalAges_;  // oldest first
    base::ActivityTimer watchdog_;
    bool watchdogEnabled_ = true;
    std::shared_ptr<bool> lifetime_ = std::make_shared<bool>(true);
};

}  // namespace orvanta

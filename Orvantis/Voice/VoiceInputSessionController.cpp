/*
 * Runs voice sessions from the phone's commands, with at most one active session at a time. A
 * start captures a field through the sink; updates, field reads and a commit or cancel then work
 * on that session's target. An ended session moves from active_ to the terminal table, which
 * answers resent commands and bars its identifier. Starts are refused while a capture, commit or
 * take-back is unfinished. State is changed before replies go out, because a reply may call back
 * in, and asynchronous callbacks check lifetime_ before they touch the controller.
 */
#include "Orvantis/Voice/VoiceInputSessionController.hpp"

#include <unicode/uchar.h>

#include "Orvantis/Voice/VoiceText.hpp"
#include "Orvantis/Wire/VoiceInputActions.hpp"

namespace orvanta {

namespace {

// The order must match the indices voiceInputActionIndex returns, because handleCommand switches
// on them.
enum ActionIndex { startIndex, updateIndex, commitIndex, cancelIndex, readFieldIndex, replaceFieldIndex };

// White space and line breaks in the Unicode sense; they are all in the basic plane.
bool isBlank(std::string_view text) {
    // Empty text has no unit to fail the test, so it counts as blank, as does "  \n"; " a" does
    // not.
    for (const char16_t unit : toUtf16(text)) {
        if (!u_isUWhiteSpace(unit)) return false;
    }
    return true;
}

// Joins several lambdas into one visitor, so std::visit picks the branch by the type of the state.
// A state type without a branch does not compile, which keeps the visit in commit complete.
template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};

}  // namespace

// Both parts of the key go in, so equal session identifiers from two devices are still separate
// keys.
std::size_t VoiceInputSessionController::SessionKeyHash::operator()(const SessionKey& key) const noexcept {
    return std::hash<std::string>{}(key.deviceID) * 31 + std::hash<base::Uuid>{}(key.sessionID);
}

// start subtracts up to 2 from maximumTerminalSessions as an unsigned number, so it has to be at
// least 2.
VoiceInputSessionController::VoiceInputSessionController(base::ControlTimeSource& clock,
                                                         std::unique_ptr<VoiceTextInputSinking> sink,
                                                         std::size_t maximumTerminalSessions)
    : clock_(clock),
      sink_(std::move(sink)),
      maximumTerminalSessions_(maximumTerminalSessions),
      watchdog_(clock) {}

VoiceInputSessionController::~VoiceInputSessionController() = default;

// Passes a command through its gates in a fixed order: transport, remote control, idle expiry,
// payload, identifiers. The first gate that fails sends the answer, and the command still counts
// as taken, so the result is true.
bool VoiceInputSessionController::handleCommand(const CommandMessage& command,
                                                const InboundCommandContext& context,
                                                bool remoteControlEnabled,
                                                std::function<void(CommandResult)> completion) {
    const int index = voiceInputActionIndex(command.action.kind());
    if (index == notAVoiceInputActionIndex) return false;

    // Every answer goes out through here; it needs only the clock, so a live preview that ends
    // after the controller has gone is still answered.
    VoiceStepCompletion reply = [clock = &clock_, command, completion](VoiceStepResult result) {
        // The time is read when the answer goes out, which for a queued step can be well after the
        // command came in.
        const double now = clock->wallTime();
        completion(
            result ? CommandResult::success(command, now)
                   : CommandResult::failure(command, now, std::string(voiceInputIssueCode(result.error()))));
    };

    // Only the authenticated connection of the phone that signed the command may type.
    if (context.routeKind != ConnectionRouteKind::secureWebSocket || context.deviceID.empty() ||
        command.deviceId != context.deviceID) {
        reply(voiceFailure(VoiceInputIssue::transportRequired));
        return true;
    }
    if (!remoteControlEnabled) {
        // Switching remote control off takes effect on sessions here, at the next voice command.
        // The transport check stands before it, so a command refused there cannot end anyone's
        // session.
        endSessions(std::nullopt);
        reply(voiceFailure(VoiceInputIssue::disabled));
        return true;
    }
    // Expiry is also checked here because the watchdog only looks at intervals; a command that
    // arrives after the timeout but before the next look must not revive the session.
    expireIdleSession();

    const std::string* value = command.textValue();
    if (value == nullptr || value->size() > VoiceInputPayload::maximumBytes) {
        reply(voiceFailure(VoiceInputIssue::invalidPayload));
        return true;
    }
    const auto payload = VoiceInputPayload::decode(*value);
    if (!payload) {
        reply(voiceFailure(payload.error()));
        return true;
    }
    const bool takesCommitID = index == commitIndex || index == replaceFieldIndex;
    const bool takesSnapshotID = index == replaceFieldIndex;
    // Each identifier must be present exactly when the action uses it. An update with a commitID
    // is refused just as a commit without one is, and replaceField needs both.
    if (payload->commitID.has_value() != takesCommitID ||
        payload->snapshotID.has_value() != takesSnapshotID) {
        reply(voiceFailure(VoiceInputIssue::invalidPayload));
        return true;
    }

    const SessionKey key{context.deviceID, payload->sessionID};
    Step step{*payload, key, context, std::move(reply)};
    switch (index) {
        case startIndex: start(std::move(step)); break;
        case updateIndex: update(std::move(step)); break;
        case commitIndex: commit(std::move(step), false); break;
        case cancelIndex: cancel(std::move(step)); break;
        // Reading also gets the raw completion, because its success carries the field's text and
        // `reply` can only report a bare success or an issue.
        case readFieldIndex: readField(std::move(step), command, completion); break;
        case replaceFieldIndex: commit(std::move(step), true); break;
        default: break;
    }
    return true;
}

void VoiceInputSessionController::start(Step step) {
    // A closing target may still be changing its field, so no new capture begins until that has
    // ended.
    if (closingSessions_ != 0) return step.reply(voiceFailure(VoiceInputIssue::sessionBusy));
    // A session identifier is never reused.
    if (terminalState(step.key) != nullptr) return step.reply(voiceFailure(VoiceInputIssue::sessionClosed));
    if (starting_) {
        // The field is being captured: a resend of that start gets its answer, any other waits its turn.
        const bool resend = !starting_->abandoned && starting_->key == step.key &&
                            starting_->connectionID == step.context.connectionID;
        // An abandoned capture still occupies starting_ until the sink answers, so even a fresh
        // start is told busy until then.
        if (!resend) return step.reply(voiceFailure(VoiceInputIssue::sessionBusy));
        if (step.payload.liveOutput != starting_->liveOutput)
            return step.reply(voiceFailure(VoiceInputIssue::invalidPayload));
        if (starting_->replies.size() >= maximumWaiting)
            return step.reply(voiceFailure(VoiceInputIssue::sessionBusy));
        starting_->replies.push_back(step.reply);
        return;
    }

    if (active_ && active_->key.deviceID == step.key.deviceID &&
        active_->connectionID == step.context.connectionID) {
        // A repeated start of the running session succeeds without a new capture, provided it asks
        // for the same liveOutput. Its revision and text are ignored.
        if (active_->key.sessionID == step.key.sessionID) {
            return step.reply(step.payload.liveOutput == active_->liveOutput
                                  ? VoiceStepResult{}
                                  : voiceFailure(VoiceInputIssue::invalidPayload));
        }
        // The old session takes one place and the new one another.
        if (!makeRoom(maximumTerminalSessions_ - 2)) {
            return step.reply(voiceFailure(VoiceInputIssue::sessionCapacity));
        }
        // endSessions raises this number. If it runs while the old session is still being taken
        // back, the new start is refused instead of opening a session after everything was ended.
        const auto generation = lifecycleGeneration_;
        std::weak_ptr<bool> alive = lifetime_;
        finishSession(VoiceInputIssue::sessionClosed,
                      [this, alive, generation, payload = step.payload, key = step.key,
                       context = step.context, reply = step.reply](VoiceStepResult closed) {
                          if (alive.expired()) return;
                          if (lifecycleGeneration_ != generation) {
                              return reply(voiceFailure(VoiceInputIssue::invalidSession));
                          }
                          // When the old live text could not be taken back, the new session does
                          // not start and its caller gets that error.
                          if (!closed) return reply(closed);
                          startSession(payload, key, context, reply);
                      });
        return;
    }
    // What is left here is a session of another device or connection, and a start never displaces
    // that.
    if (active_) return step.reply(voiceFailure(VoiceInputIssue::sessionBusy));
    // A commit that is still running has left active_ but holds its target here, and it may still
    // be writing to the field.
    if (!pendingTargets_.empty()) return step.reply(voiceFailure(VoiceInputIssue::sessionBusy));
    if (!makeRoom(maximumTerminalSessions_ - 1))
        return step.reply(voiceFailure(VoiceInputIssue::sessionCapacity));
    startSession(step.payload, step.key, step.context, step.reply);
}

void VoiceInputSessionController::startSession(const VoiceInputPayload& payload, const SessionKey& key,
                                               const InboundCommandContext& context,
                                               const VoiceStepCompletion& reply) {
    // Checked again because this can run from the completion of a finished take-back, long after
    // start made its own checks.
    if (active_ || starting_ || closingSessions_ != 0)
        return reply(voiceFailure(VoiceInputIssue::sessionBusy));
    // The ticket ties a capture to its start, so a late answer cannot complete a different one.
    // starting_ is filled before the capture is requested, so an answer that comes at once finds
    // it.
    const auto ticket = ++startTickets_;
    starting_ = Starting{
        .ticket = ticket,
        .key = key,
        .connectionID = context.connectionID,
        .liveOutput = payload.liveOutput,
        .revision = payload.revision,
        .text = payload.text,
        .replies = {reply},
        .abandoned = false,
    };
    // A capture that ends after the controller has gone only drops its target.
    std::weak_ptr<bool> alive = lifetime_;
    sink_->capture(payload.liveOutput, [this, alive, ticket](VoiceTextInputSinking::Captured captured) {
        if (!alive.expired()) finishStarting(ticket, std::move(captured));
    });
}

void VoiceInputSessionController::finishStarting(std::uint64_t ticket,
                                                 VoiceTextInputSinking::Captured captured) {
    if (!starting_ || starting_->ticket != ticket) return;
    // Moved out and cleared before any reply is sent, so a reply that issues another start does
    // not meet the old one.
    Starting starting = std::move(*starting_);
    starting_.reset();
    // Cancelled or ended while the field was being captured: already answered and remembered.
    if (starting.abandoned) return;
    if (!captured) {
        // A failed capture uses up the session identifier too: a later start with it gets
        // sessionClosed, while a cancel gets the capture's error.
        storeTerminal(starting.key, Closed{captured.error()});
        for (auto& reply : starting.replies) reply(voiceFailure(captured.error()));
        return;
    }
    // The start's text is only recorded, never shown.
    active_ = ActiveSession{
        .key = starting.key,
        .connectionID = starting.connectionID,
        .target = VoiceInputTargetTransaction::make(std::move(*captured)),
        .liveOutput = starting.liveOutput,
        .revision = starting.revision,
        .text = std::move(starting.text),
        .lastActivity = clock_.uptime(),
        .fieldSnapshot = std::nullopt,
    };
    scheduleWatchdog();
    // The first start and each resend that joined it get the same answer.
    for (auto& reply : starting.replies) reply({});
}

// Answers a start whose capture is still running. starting_ stays set and marked, so
// finishStarting can recognise and drop the result; the caller must make sure it is present and
// not yet abandoned.
void VoiceInputSessionController::abandonStarting(VoiceInputIssue issue) {
    starting_->abandoned = true;
    storeTerminal(starting_->key, Closed{issue});
    // The capture only read the field, so nothing needs taking back; its answer is dropped.
    for (auto& reply : std::exchange(starting_->replies, {})) reply(voiceFailure(issue));
}

void VoiceInputSessionController::update(Step step) {
    ActiveSession* session = matchingActiveSession(step.key, step.context);
    // A session that read the field edits it as a whole; it takes no dictation.
    if (session == nullptr || session->fieldSnapshot) {
        return step.reply(voiceFailure(VoiceInputIssue::invalidSession));
    }
    // An equal revision passes only as an exact resend. With revision 5 and text "ab" recorded, 5
    // with "ab" and 6 with any text are accepted, while 5 with "abc" and 4 are stale.
    const bool newer = step.payload.revision > session->revision ||
                       (step.payload.revision == session->revision && step.payload.text == session->text);
    if (!newer) return step.reply(voiceFailure(VoiceInputIssue::staleRevision));
    session->revision = step.payload.revision;
    session->text = step.payload.text;
    session->lastActivity = clock_.uptime();
    scheduleWatchdog();
    // Without live output the text is only recorded; a commit brings its own text.
    if (!session->liveOutput) return step.reply({});

    // A failed preview ends the session: its live text is taken back.
    std::weak_ptr<bool> alive = lifetime_;
    // The session is ended before the failure is reported. If it has already ended another way,
    // active_ is empty or holds another key, and only the reply goes out.
    auto finishPreview = [this, alive, key = step.key, reply = step.reply](VoiceStepResult result) {
        if (!result && !alive.expired() && active_ && active_->key == key) {
            finishSession(result.error(), nullptr);
        }
        reply(result);
    };
    auto& target = *session->target;
    if (target.sealed()) return finishPreview(voiceFailure(VoiceInputIssue::sessionClosed));
    // Too many waiting previews count as a failed preview, so this ends the session instead of
    // only refusing the update.
    if (target.queuedCount() >= maximumWaiting)
        return finishPreview(voiceFailure(VoiceInputIssue::sessionBusy));
    // A preview that fails during pump can end the session and drop its reference, so this copy
    // keeps the transaction alive until the calls return.
    auto keep = session->target;
    keep->enqueue({VoiceInputTargetTransaction::Preview{step.payload.text}, std::move(finishPreview)});
    keep->pump();
}

void VoiceInputSessionController::commit(Step step, bool entireField) {
    const auto& commitID = *step.payload.commitID;
    // Makes a resent commit harmless: while the first one runs, the same commitID joins its
    // waiters, and afterwards it gets the stored result, so the text is not entered twice. Another
    // commitID gets sessionClosed. The connection is not compared here, so a phone that has
    // reconnected can still learn the outcome.
    if (TerminalState* state = terminalState(step.key)) {
        std::visit(Overloaded{
                       [&](Closed& closed) { step.reply(voiceFailure(closed.issue)); },
                       [&](Pending& pending) {
                           if (pending.commitID != commitID) {
                               step.reply(voiceFailure(VoiceInputIssue::sessionClosed));
                           } else if (pending.completions.size() >= maximumWaiting) {
                               step.reply(voiceFailure(VoiceInputIssue::sessionBusy));
                           } else {
                               pending.completions.push_back(step.reply);
                           }
                       },
                       [&](Completed& completed) {
                           step.reply(completed.commitID == commitID
                                          ? completed.result
                                          : voiceFailure(VoiceInputIssue::sessionClosed));
                       },
                       [&](Closing&) { step.reply(voiceFailure(VoiceInputIssue::sessionClosed)); },
                   },
                   *state);
        return;
    }
    ActiveSession* session = matchingActiveSession(step.key, step.context);
    if (session == nullptr) return step.reply(voiceFailure(VoiceInputIssue::invalidSession));
    // A commit may carry the revision of the last update: after revision 5, both 5 and 6 pass and
    // 4 is stale.
    if (step.payload.revision < session->revision)
        return step.reply(voiceFailure(VoiceInputIssue::staleRevision));
    if (entireField) {
        // The whole field may be replaced only by a caller that names the snapshot this session
        // handed out. Blank text is allowed here, which is how a field is emptied.
        if (!session->fieldSnapshot || step.payload.snapshotID != session->fieldSnapshot->snapshotID) {
            return step.reply(voiceFailure(VoiceInputIssue::invalidSession));
        }
    } else {
        if (session->fieldSnapshot) return step.reply(voiceFailure(VoiceInputIssue::invalidSession));
        // The untrimmed text is what goes in.
        if (isBlank(step.payload.text)) return step.reply(voiceFailure(VoiceInputIssue::emptyText));
    }

    // From here the session is no longer active, so updates and cancels for it are refused and the
    // watchdog stops.
    auto target = std::move(session->target);
    active_.reset();
    scheduleWatchdog();
    // The pending state and its target are stored before the work is queued, since
    // resolvePendingCommit looks them up and may be called as soon as pump runs.
    storeTerminal(step.key, Pending{commitID, step.context.connectionID, {step.reply}});
    pendingTargets_[step.key] = target;
    if (target->sealed())
        return resolvePendingCommit(step.key, commitID, voiceFailure(VoiceInputIssue::sessionClosed));
    target->seal();
    std::weak_ptr<bool> alive = lifetime_;
    // Previews still waiting are left in the queue, unlike in finishSession, which takes them out.
    target->enqueue({VoiceInputTargetTransaction::Commit{step.payload.text, entireField},
                     [this, alive, key = step.key, commitID](VoiceStepResult result) {
                         if (!alive.expired()) resolvePendingCommit(key, commitID, result);
                     }});
    target->pump();
}

void VoiceInputSessionController::resolvePendingCommit(const SessionKey& key, const base::Uuid& commitID,
                                                       VoiceStepResult result) {
    TerminalState* state = terminalState(key);
    auto* pending = state ? std::get_if<Pending>(state) : nullptr;
    // Only the first outcome counts. Once endSessions has resolved a commit as unconfirmed, the
    // real result arriving later finds no Pending state and is dropped.
    if (pending == nullptr || pending->commitID != commitID) return;
    // The waiters are moved out first, because assigning the new state destroys the Pending that
    // owns them.
    Completions waiting = std::move(pending->completions);
    *state = Completed{commitID, result};
    // Dropping the target lets new sessions start again, so it comes before the replies.
    pendingTargets_.erase(key);
    for (auto& completion : waiting) completion(result);
}

void VoiceInputSessionController::cancel(Step step) {
    if (TerminalState* state = terminalState(step.key)) {
        // A cancel during a take-back waits for its result, but only on the connection that owned
        // the session and while there is room.
        if (auto* closing = std::get_if<Closing>(state)) {
            if (closing->connectionID == step.context.connectionID &&
                closing->completions.size() < maximumWaiting) {
                closing->completions.push_back(step.reply);
            } else {
                step.reply(voiceFailure(VoiceInputIssue::invalidSession));
            }
            return;
        }
        // Cancelling a cancelled session again succeeds; one that ended for another reason, such
        // as sessionExpired, reports that reason. A pending or completed commit matches neither
        // branch and ends up as invalidSession below, so a cancel does not stop a commit.
        if (auto* closed = std::get_if<Closed>(state)) {
            return step.reply(closed->issue == VoiceInputIssue::sessionClosed ? VoiceStepResult{}
                                                                              : voiceFailure(closed->issue));
        }
    }
    if (starting_ && !starting_->abandoned && starting_->key == step.key &&
        starting_->connectionID == step.context.connectionID) {
        abandonStarting(VoiceInputIssue::sessionClosed);
        return step.reply({});
    }
    if (matchingActiveSession(step.key, step.context) == nullptr) {
        return step.reply(voiceFailure(VoiceInputIssue::invalidSession));
    }
    finishSession(VoiceInputIssue::sessionClosed, step.reply);
}

void VoiceInputSessionController::readField(Step step, const CommandMessage& command,
                                            const std::function<void(CommandResult)>& completion) {
    // The recorded text marks a dictation session, and it includes text given with the start, so
    // either a start or an update with text rules out reading.
    ActiveSession* session = matchingActiveSession(step.key, step.context);
    // A dictation session cannot read the field.
    if (session == nullptr || !session->text.empty() || !step.payload.text.empty()) {
        return step.reply(voiceFailure(VoiceInputIssue::invalidSession));
    }
    auto target = session->target;
    std::weak_ptr<bool> alive = lifetime_;
    // The read does not pass through the transaction's queue, so other commands can be handled
    // before it answers. The callback holds the target and compares it with the active one.
    target->readField([this, alive, target, key = step.key, connectionID = step.context.connectionID,
                       reply = step.reply, command, completion](VoiceTextInputTarget::FieldRead text) {
        // The session may have ended, or taken dictation, while the field was read.
        const bool same = !alive.expired() && active_ && active_->key == key &&
                          active_->connectionID == connectionID && active_->target == target &&
                          active_->text.empty();
        if (!same) return reply(voiceFailure(VoiceInputIssue::invalidSession));
        finishReadField(std::move(text), reply, command, completion);
    });
}

void VoiceInputSessionController::finishReadField(VoiceTextInputTarget::FieldRead text,
                                                  const VoiceStepCompletion& reply,
                                                  const CommandMessage& command,
                                                  const std::function<void(CommandResult)>& completion) {
    // The caller has just checked that active_ is set.
    ActiveSession* session = &*active_;
    if (!text) return reply(voiceFailure(text.error()));
    if (!isAcceptableVoiceText(*text)) return reply(voiceFailure(VoiceInputIssue::invalidPayload));
    // One snapshot per session, for as long as the field stays as it was read.
    auto snapshot = session->fieldSnapshot.value_or(VoiceInputFieldSnapshot{base::Uuid::random(), *text});
    // A second read of an unchanged field returns the same snapshotID. If the text differs, the
    // read fails and the first snapshot stays in place.
    if (!utf16TextEquals(*text, snapshot.text)) return reply(voiceFailure(VoiceInputIssue::fieldChanged));
    session->fieldSnapshot = snapshot;
    session->lastActivity = clock_.uptime();
    scheduleWatchdog();
    ResultData data;
    data.voiceInputField = std::move(snapshot);
    completion(CommandResult::success(command, clock_.wallTime(), std::move(data)));
}

// Ends the active session and takes live text back. `completion` may be empty; it is called at
// once when there is nothing to undo, otherwise when the take-back ends. `issue` is what later
// commands for this session are told.
void VoiceInputSessionController::finishSession(VoiceInputIssue issue, VoiceStepCompletion completion) {
    if (!active_) {
        if (completion) completion({});
        return;
    }
    // Moved out first, so that callbacks running below find no active session and cannot end it
    // twice. The local copy also keeps the target alive until pump returns.
    ActiveSession session = std::move(*active_);
    active_.reset();
    storeTerminal(session.key, Closed{issue});
    scheduleWatchdog();
    if (!session.liveOutput) {
        // Nothing was shown, so there is nothing to take back.
        if (completion) completion({});
        return;
    }
    // Counted until finishClosing, and new starts are refused meanwhile. The Closing state then
    // replaces the Closed one stored above.
    ++closingSessions_;
    Completions waiting;
    if (completion) waiting.push_back(std::move(completion));
    storeTerminal(session.key, Closing{session.connectionID, issue, std::move(waiting)});
    auto& target = *session.target;
    if (target.sealed())
        return finishClosing(session.key, voiceFailure(VoiceInputIssue::insertionUnconfirmed));
    target.seal();
    // Waiting previews are taken out before the Cancel is queued, so they are not shown only to be
    // removed again. They are answered below, once the Cancel is in place.
    auto dropped = target.takeQueued();
    std::weak_ptr<bool> alive = lifetime_;
    target.enqueue(
        {VoiceInputTargetTransaction::Cancel{}, [this, alive, key = session.key](VoiceStepResult result) {
             if (!alive.expired()) finishClosing(key, result);
         }});
    for (auto& item : dropped) {
        if (item.completion) item.completion(voiceFailure(VoiceInputIssue::sessionClosed));
    }
    session.target->pump();
}

void VoiceInputSessionController::finishClosing(const SessionKey& key, VoiceStepResult result) {
    // Lowered before the waiters are told, because one of them may be a start that replaces this
    // session, and startSession refuses while the count is not zero.
    --closingSessions_;
    TerminalState* state = terminalState(key);
    auto* closing = state ? std::get_if<Closing>(state) : nullptr;
    if (closing == nullptr) return;
    // After a successful take-back the original issue is kept, so an expired session still reports
    // sessionExpired; after a failed one the error replaces it.
    Completions waiting = std::move(closing->completions);
    *state = Closed{result ? closing->issue : result.error()};
    for (auto& completion : waiting) completion(result);
}

// Handles the three places a session can be: being captured, active, or committing. An empty
// connectionID matches all of them.
void VoiceInputSessionController::endSessions(const std::optional<base::Uuid>& connectionID) {
    ++lifecycleGeneration_;
    // An already abandoned capture is skipped, so the issue stored for it is not overwritten.
    if (starting_ && !starting_->abandoned && (!connectionID || starting_->connectionID == *connectionID)) {
        abandonStarting(VoiceInputIssue::invalidSession);
    }
    if (active_ && (!connectionID || active_->connectionID == *connectionID)) {
        finishSession(VoiceInputIssue::invalidSession, nullptr);
    }
    // Collected first, because resolvePendingCommit erases from pendingTargets_ and would upset
    // the loop over it.
    std::vector<std::pair<SessionKey, base::Uuid>> abandoned;
    for (const auto& [key, target] : pendingTargets_) {
        const auto* pending = std::get_if<Pending>(terminalState(key));
        if (pending && (!connectionID || pending->connectionID == *connectionID)) {
            abandoned.emplace_back(key, pending->commitID);
        }
    }
    std::weak_ptr<bool> alive = lifetime_;
    for (const auto& [key, commitID] : abandoned) {
        // Looked up again because a reply to an earlier commit in this loop may have changed the
        // map.
        if (auto found = pendingTargets_.find(key); found != pendingTargets_.end()) {
            // The commit is answered right away, but starts stay blocked until the transaction
            // reports that it has let go. Counting before abandon keeps the number right if that
            // report comes at once.
            ++closingSessions_;
            auto target = found->second;
            target->abandon([this, alive] {
                if (!alive.expired()) --closingSessions_;
            });
        }
        // Whether the text reached the field is unknown from here on.
        resolvePendingCommit(key, commitID, voiceFailure(VoiceInputIssue::insertionUnconfirmed));
    }
}

void VoiceInputSessionController::stopWatchdog() {
    // The flag keeps a later scheduleWatchdog from arming the timer again. Idle sessions are still
    // expired when a command arrives.
    watchdogEnabled_ = false;
    watchdog_.cancel();
}

// Null unless device, session and connection all match, so a reconnected phone cannot go on with
// its old session. The pointer leads into active_ and is dead once finishSession or commit clears
// it.
VoiceInputSessionController::ActiveSession* VoiceInputSessionController::matchingActiveSession(
    const SessionKey& key, const InboundCommandContext& context) {
    if (!active_ || active_->key != key || active_->connectionID != context.connectionID) return nullptr;
    return &*active_;
}

void VoiceInputSessionController::scheduleWatchdog() {
    if (!watchdogEnabled_ || !active_) {
        watchdog_.cancel();
        return;
    }
    // A pending timer is left alone: expiry is judged by lastActivity, so new activity need not
    // restart it.
    if (watchdog_.isPending()) return;
    std::weak_ptr<bool> alive = lifetime_;
    watchdog_.schedule(watchdogInterval, watchdogInterval, [this, alive] {
        if (!alive.expired()) expireIdleSession();
    });
}

void VoiceInputSessionController::expireIdleSession() {
    // Reaching the timeout exactly already counts as expired.
    if (active_ && clock_.uptime() - active_->lastActivity >= idleTimeout) {
        finishSession(VoiceInputIssue::sessionExpired, nullptr);
    }
}

VoiceInputSessionController::TerminalState* VoiceInputSessionController::terminalState(
    const SessionKey& key) {
    auto found = terminal_.find(key);
    return found == terminal_.end() ? nullptr : &found->second.state;
}

void VoiceInputSessionController::storeTerminal(const SessionKey& key, TerminalState state) {
    // A known session changes state in place and keeps its age, so going from Closing to Closed
    // does not make it younger.
    if (auto found = terminal_.find(key); found != terminal_.end()) {
        found->second.state = std::move(state);
        return;
    }
    // The key joins the list first, so that the entry can hold an iterator to its own place there.
    terminalAges_.push_back(key);
    terminal_.emplace(key, TerminalEntry{std::move(state), std::prev(terminalAges_.end())});
}

// Forgets ended sessions, oldest first, until at most `limit` remain. With limit 2 and Pending,
// Closed, Completed from oldest to newest, Pending is skipped, Closed is dropped and the result is
// true. It is false when too many are still running, and the start is then refused.
bool VoiceInputSessionController::makeRoom(std::size_t limit) {
    // Only sessions whose work has ended may be forgotten: a running commit or closing still has
    // replies to deliver.
    for (auto age = terminalAges_.begin(); terminal_.size() > limit && age != terminalAges_.end();) {
        auto entry = terminal_.find(*age);
        const bool ended = std::holds_alternative<Closed>(entry->second.state) ||
                           std::holds_alternative<Completed>(entry->second.state);
        if (!ended) {
            ++age;
            continue;
        }
        // The map entry and its place in the age list go together; the loop relies on each listed
        // key having an entry.
        terminal_.erase(entry);
        age = terminalAges_.erase(age);
    }
    return terminal_.size() <= limit;
}

}  // namespace orvanta

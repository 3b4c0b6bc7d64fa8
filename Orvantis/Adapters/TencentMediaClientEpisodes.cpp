// The video player's client: the three inspections, the readback's accessors and the next and
// previous episode commands, which open the neighbouring episode's play address.
#include "Orvantis/Adapters/TencentMediaClient.hpp"

namespace orvanta {

// Answers before returning when there is no target. Otherwise the verdict comes through
// `judgeThen`, and an answer without an issue means the target is still usable.
void TencentMediaClient::basicInspection(const std::optional<TencentMediaTarget>& target,
                                         InspectionCompletion completion) {
    // The remote-control switch is not read: an inspection never reports it. Unlike the episode
    // inspections it forgets nothing on an issue.
    if (!target) return completion({.issue = TencentControlIssue::targetChanged});
    judgeThen(*target, [completion = std::move(completion)](Verdict valid) {
        TencentPlaybackInspection answer;
        if (!valid) answer.issue = valid.error();
        completion(answer);
    });
}

// Dropping the pending command also lifts the "MEDIA_BUSY" refusal. `lastEpisode_` is left alone
// on purpose of the code path: its accessor compares targets before handing it out.
void TencentMediaClient::clearOnIssue() {
    resolved_.reset();
    observed_.reset();
    pendingEpisode_.reset();
}

// The gate around both ends of an inspection: it runs before the episode access is asked and again
// before the result is remembered. The completion is moved either into the refusal or into
// `onValid`, so one of them answers. Using `this` in the lambda relies on `judgeThen` calling it
// only while the client lives.
void TencentMediaClient::inspectThen(const std::optional<TencentMediaTarget>& target,
                                     InspectionCompletion completion,
                                     std::function<void(InspectionCompletion)> onValid) {
    // The remote-control switch is not read: an inspection never reports it.
    if (!target) {
        clearOnIssue();
        return completion({.issue = TencentControlIssue::targetChanged});
    }
    judgeThen(*target, [this, completion = std::move(completion),
                        onValid = std::move(onValid)](Verdict valid) mutable {
        if (!valid) {
            clearOnIssue();
            return completion({.issue = valid.error()});
        }
        onValid(std::move(completion));
    });
}

// Without `refresh` the answer comes from memory alone, after the target check. With it, a new
// sample is taken from the episode access, checked against the target again and then remembered.
void TencentMediaClient::inspectEpisodes(const std::optional<TencentMediaTarget>& target, bool refresh,
                                         InspectionCompletion completion) {
    inspectThen(
        target, std::move(completion), [this, checked = target, refresh](InspectionCompletion completion) {
            // Never empty here, since `inspectThen` has already refused a missing target.
            const auto& target = *checked;
            if (!refresh) {
                TencentPlaybackInspection answer;
                if (resolved_ && resolved_->target == target) answer.episodeContext = resolved_->value;
                // Elapsed time is not looked at on this path: a command sent at 100 is still
                // reported as pending at 109 if no refresh has come in between.
                answer.navigationPending = pendingEpisode_ && pendingEpisode_->target == target;
                if (observed_ && observed_->target == target) answer.playback = observed_->value;
                return completion(answer);
            }
            // Without an episode access this goes on as an empty sample, which clears the
            // remembered context and evidence.
            if (!episodes_) return finishEpisodeInspection(target, std::nullopt, std::move(completion));
            std::weak_ptr<bool> alive = alive_;
            episodes_->episodeSample(target, [this, alive, target, completion = std::move(completion)](
                                                 std::optional<TencentEpisodeSample> sample) mutable {
                if (alive.expired()) return;
                finishEpisodeInspection(target, std::move(sample), std::move(completion));
            });
        });
}

void TencentMediaClient::finishEpisodeInspection(const TencentMediaTarget& target,
                                                 std::optional<TencentEpisodeSample> sample,
                                                 InspectionCompletion completion) {
    // The player may have changed while the sample was taken.
    inspectThen(target, std::move(completion),
                [this, target, sample = std::move(sample)](InspectionCompletion completion) mutable {
                    rememberEpisodeSample(target, std::move(sample), std::move(completion));
                });
}

// Replaces what is remembered with the new sample, then decides whether the pending episode
// command is over. An empty sample leaves no context or evidence, but does not end a pending
// command for the same target, however old it is.
void TencentMediaClient::rememberEpisodeSample(const TencentMediaTarget& target,
                                               std::optional<TencentEpisodeSample> sample,
                                               InspectionCompletion completion) {
    observed_.reset();
    resolved_.reset();
    if (sample) observed_ = Targeted<TencentPlaybackEvidence>{target, sample->evidence};
    if (sample && sample->context) resolved_ = Targeted<TencentEpisodeContext>{target, *sample->context};
    if (pendingEpisode_) {
        const auto& pending = pendingEpisode_->value;
        if (pendingEpisode_->target != target) {
            pendingEpisode_.reset();
        } else if (sample) {
            // The command ends when the player shows another playback than the one it was sent
            // from, or when its lifetime is up. Sent at 100 with a lifetime of 8, it stays pending
            // at 107.9 while the playback is unchanged, and is dropped by a sample at 108.
            if (!pending.before.isSamePlayback(sample->evidence) ||
                now_() - pending.sentAt >= pendingLifetime) {
                pendingEpisode_.reset();
            }
        }
    }
    TencentPlaybackInspection answer;
    // No target comparison is needed, because a command for another target was dropped above.
    answer.navigationPending = pendingEpisode_.has_value();
    if (sample) {
        answer.episodeContext = sample->context;
        answer.playback = sample->evidence;
        answer.episodeNavigationStatus = sample->navigationStatus;
    }
    completion(answer);
}

// The lighter inspection: it asks only for evidence of what is playing and builds no new episode
// context. An existing context survives only if the evidence fits it.
void TencentMediaClient::observePlayback(const std::optional<TencentMediaTarget>& target,
                                         InspectionCompletion completion) {
    inspectThen(target, std::move(completion), [this, checked = target](InspectionCompletion completion) {
        const auto& target = *checked;
        if (!episodes_) return finishObservation(target, std::nullopt, std::move(completion));
        std::weak_ptr<bool> alive = alive_;
        episodes_->verifiedEvidence(target, [this, alive, target, completion = std::move(completion)](
                                                std::optional<TencentPlaybackEvidence> evidence) mutable {
            if (alive.expired()) return;
            finishObservation(target, std::move(evidence), std::move(completion));
        });
    });
}

void TencentMediaClient::finishObservation(const TencentMediaTarget& target,
                                           std::optional<TencentPlaybackEvidence> evidence,
                                           InspectionCompletion completion) {
    inspectThen(target, std::move(completion),
                [this, target, evidence = std::move(evidence)](InspectionCompletion completion) mutable {
                    rememberObservation(target, std::move(evidence), std::move(completion));
                });
}

// Updates the evidence and leaves `pendingEpisode_` as it is; ending a command by playback or age
// is left to `rememberEpisodeSample`.
void TencentMediaClient::rememberObservation(const TencentMediaTarget& target,
                                             std::optional<TencentPlaybackEvidence> evidence,
                                             InspectionCompletion completion) {
    observed_.reset();
    if (evidence) observed_ = Targeted<TencentPlaybackEvidence>{target, *evidence};
    // A context names the neighbours of one playback, so it must go once the evidence is missing
    // or shows another one. Otherwise next or previous could start from the wrong episode.
    const bool keepsContext = resolved_ && resolved_->target == target && evidence &&
                              resolved_->value.playback.isSamePlayback(*evidence);
    if (!keepsContext) resolved_.reset();
    TencentPlaybackInspection answer;
    if (resolved_) answer.episodeContext = resolved_->value;
    answer.navigationPending = pendingEpisode_.has_value();
    answer.playback = evidence;
    completion(answer);
}

// The application is resolved anew on each call and compared with the remembered target. On a
// mismatch the evidence is withheld, not cleared.
std::optional<TencentPlaybackEvidence> TencentMediaClient::observedEvidence(
    const platform::RunningApplication& application) {
    const auto target = access_->resolve(application);
    if (!observed_ || !target || *target != observed_->target) return std::nullopt;
    return observed_->value;
}

// Outlives the pending command: it stays after the player has switched, until another episode
// command replaces it or a play, pause or toggle clears it.
std::optional<TencentEpisodeTransition> TencentMediaClient::lastEpisodeTransition(
    const platform::RunningApplication& application) {
    const auto target = access_->resolve(application);
    if (!lastEpisode_ || !target || *target != lastEpisode_->target) return std::nullopt;
    return lastEpisode_->value;
}

// Derived from remembered evidence without reading the log, so it is only as recent as the last
// inspection.
std::optional<TencentPlaybackEntry> TencentMediaClient::currentPlaybackEntry(
    const platform::RunningApplication& application) {
    const auto evidence = observedEvidence(application);
    return evidence ? TencentPlaybackEntry::fromEvidence(*evidence) : std::nullopt;
}

// First step of an episode command: check the target, read the log in `startNavigation`, compare
// in `continueNavigation`, check the target again, then open in `openNeighbour`. The second check
// is needed because the player may change while the log is read.
void TencentMediaClient::navigateEpisode(MediaAction action, const TencentMediaTarget& target,
                                         Completion completion) {
    validateThen(target, std::move(completion), [this, action, target](Completion completion) {
        startNavigation(action, target, std::move(completion));
    });
}

// Refuses early, in a fixed order: switched off, then busy, then no neighbour known. The context
// must come from an earlier inspection with `refresh`; this method does not fetch one.
void TencentMediaClient::startNavigation(MediaAction action, const TencentMediaTarget& target,
                                         Completion completion) {
    // Holds `completion` by reference, so it may be used only before the completion is moved on
    // and within this call.
    auto reject = [&](std::string_view code) { completion(YoukuControlResult::rejected(std::string(code))); };
    if (!remoteControlEnabled_()) return reject(tencentControlIssueCode(TencentControlIssue::disabled));
    if (pendingEpisode_) return reject("MEDIA_BUSY");
    if (!episodes_ || !resolved_ || resolved_->target != target) return reject("MEDIA_UNSUPPORTED");
    // A copy, since `resolved_` can be cleared or replaced while the log is being read.
    const auto context = resolved_->value;
    const auto& neighbour = action == MediaAction::next ? context.next : context.previous;
    if (!neighbour) return reject("MEDIA_UNSUPPORTED");
    std::weak_ptr<bool> alive = alive_;
    episodes_->playbackEntry(
        target, [this, alive, action, target, context, neighbour = neighbour->id,
                 completion = std::move(completion)](std::optional<TencentPlaybackEntry> entry) mutable {
            if (alive.expired()) return;
            continueNavigation(action, std::move(target), std::move(context), std::move(neighbour),
                               std::move(entry), std::move(completion));
        });
}

// Compares the fresh log entry with the context the command started from. If the context names B
// as next and the log now announces C, the command is refused; for previous, only the playback
// itself has to match.
void TencentMediaClient::continueNavigation(MediaAction action, TencentMediaTarget target,
                                            TencentEpisodeContext context, TencentEpisodeID neighbour,
                                            std::optional<TencentPlaybackEntry> entry,
                                            Completion completion) {
    auto reject = [&](std::string_view code) { completion(YoukuControlResult::rejected(std::string(code))); };
    // The log must still show the playback the context was made from, and for next still
    // announce the neighbour as the next item.
    const bool moved = !entry || !entry->isSamePlayback(context.playback) ||
                       (action == MediaAction::next && entry->next != neighbour);
    if (moved) {
        // With the context gone, further episode commands get "MEDIA_UNSUPPORTED" until a
        // refreshed inspection yields a new one.
        resolved_.reset();
        return reject("MEDIA_TARGET_CHANGED");
    }
    validateThen(target, std::move(completion),
                 [this, target, neighbour = std::move(neighbour), entry = *entry](Completion completion) {
                     openNeighbour(target, neighbour, entry, std::move(completion));
                 });
}

// The busy check and the setting of `pendingEpisode_` happen in one run on the main loop, so two
// commands that waited side by side cannot both get through.
void TencentMediaClient::openNeighbour(const TencentMediaTarget& target, const TencentEpisodeID& neighbour,
                                       const TencentPlaybackEntry& entry, Completion completion) {
    auto reject = [&](std::string_view code) { completion(YoukuControlResult::rejected(std::string(code))); };
    if (!remoteControlEnabled_()) return reject(tencentControlIssueCode(TencentControlIssue::disabled));
    // Another command may have been sent while this one waited for the log.
    if (pendingEpisode_) return reject("MEDIA_BUSY");
    // The time taken here serves three ends: it is the send time in the result, the start of the
    // pending lifetime, and the key by which `forgetPendingEpisode` recognises its own command.
    const TencentEpisodeTransition transition{entry, neighbour, now_()};
    // Must be set before the open, whose failure clears it again. After an uncertain time-out at 3
    // seconds it stays set, so further episode commands remain refused until an inspection ends
    // it.
    pendingEpisode_ = Targeted<TencentEpisodeTransition>{target, transition};
    lastEpisode_ = pendingEpisode_;
    openTimed(tencentEpisodePlayURL(neighbour), target, transition, std::move(completion));
}

}  // namespace orvanta

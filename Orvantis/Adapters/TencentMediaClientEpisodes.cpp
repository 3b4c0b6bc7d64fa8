// The video player's client: the three inspections, the readback's accessors and the next and
// previous episode commands, which open the neighbouring episode's play address.
#include "Orvantis/Adapters/TencentMediaClient.hpp"

namespace orvanta {

TencentPlaybackInspection TencentMediaClient::basicInspection(
    const std::optional<TencentMediaTarget>& target) {
    // The remote-control switch is not read: an inspection never reports it.
    if (!target) return {.issue = TencentControlIssue::targetChanged};
    if (const auto valid = validateTarget(*target); !valid) return {.issue = valid.error()};
    return {};
}

void TencentMediaClient::clearOnIssue() {
    resolved_.reset();
    observed_.reset();
    pendingEpisode_.reset();
}

void TencentMediaClient::inspectEpisodes(const std::optional<TencentMediaTarget>& target, bool refresh,
                                         InspectionCompletion completion) {
    const auto quick = basicInspection(target);
    if (quick.issue) {
        clearOnIssue();
        return completion(quick);
    }
    if (!refresh) {
        TencentPlaybackInspection answer;
        if (resolved_ && resolved_->target == *target) answer.episodeContext = resolved_->value;
        answer.navigationPending = pendingEpisode_ && pendingEpisode_->target == *target;
        if (observed_ && observed_->target == *target) answer.playback = observed_->value;
        return completion(answer);
    }
    if (!episodes_) return finishEpisodeInspection(*target, std::nullopt, std::move(completion));
    std::weak_ptr<bool> alive = alive_;
    episodes_->episodeSample(*target, [this, alive, target = *target, completion = std::move(completion)](
                                          std::optional<TencentEpisodeSample> sample) mutable {
        if (alive.expired()) return;
        finishEpisodeInspection(target, std::move(sample), std::move(completion));
    });
}

void TencentMediaClient::finishEpisodeInspection(const TencentMediaTarget& target,
                                                 std::optional<TencentEpisodeSample> sample,
                                                 InspectionCompletion completion) {
    // The player may have changed while the sample was taken.
    const auto quick = basicInspection(target);
    if (quick.issue) {
        clearOnIssue();
        return completion(quick);
    }
    observed_.reset();
    resolved_.reset();
    if (sample) observed_ = Targeted<TencentPlaybackEvidence>{target, sample->evidence};
    if (sample && sample->context) resolved_ = Targeted<TencentEpisodeContext>{target, *sample->context};
    if (pendingEpisode_) {
        const auto& pending = pendingEpisode_->value;
        if (pendingEpisode_->target != target) {
            pendingEpisode_.reset();
        } else if (sample) {
            if (!pending.before.isSamePlayback(sample->evidence) ||
                now_() - pending.sentAt >= pendingLifetime) {
                pendingEpisode_.reset();
            }
        }
    }
    TencentPlaybackInspection answer;
    answer.navigationPending = pendingEpisode_.has_value();
    if (sample) {
        answer.episodeContext = sample->context;
        answer.playback = sample->evidence;
        answer.episodeNavigationStatus = sample->navigationStatus;
    }
    completion(answer);
}

void TencentMediaClient::observePlayback(const std::optional<TencentMediaTarget>& target,
                                         InspectionCompletion completion) {
    const auto quick = basicInspection(target);
    if (quick.issue) {
        clearOnIssue();
        return completion(quick);
    }
    if (!episodes_) return finishObservation(*target, std::nullopt, std::move(completion));
    std::weak_ptr<bool> alive = alive_;
    episodes_->verifiedEvidence(*target, [this, alive, target = *target, completion = std::move(completion)](
                                             std::optional<TencentPlaybackEvidence> evidence) mutable {
        if (alive.expired()) return;
        finishObservation(target, std::move(evidence), std::move(completion));
    });
}

void TencentMediaClient::finishObservation(const TencentMediaTarget& target,
                                           std::optional<TencentPlaybackEvidence> evidence,
                                           InspectionCompletion completion) {
    const auto quick = basicInspection(target);
    if (quick.issue) {
        clearOnIssue();
        return completion(quick);
    }
    observed_.reset();
    if (evidence) observed_ = Targeted<TencentPlaybackEvidence>{target, *evidence};
    const bool keepsContext = resolved_ && resolved_->target == target && evidence &&
                              resolved_->value.playback.isSamePlayback(*evidence);
    if (!keepsContext) resolved_.reset();
    TencentPlaybackInspection answer;
    if (resolved_) answer.episodeContext = resolved_->value;
    answer.navigationPending = pendingEpisode_.has_value();
    answer.playback = evidence;
    completion(answer);
}

std::optional<TencentPlaybackEvidence> TencentMediaClient::observedEvidence(
    const platform::RunningApplication& application) {
    const auto target = access_->resolve(application);
    if (!observed_ || !target || *target != observed_->target) return std::nullopt;
    return observed_->value;
}

std::optional<TencentEpisodeTransition> TencentMediaClient::lastEpisodeTransition(
    const platform::RunningApplication& application) {
    const auto target = access_->resolve(application);
    if (!lastEpisode_ || !target || *target != lastEpisode_->target) return std::nullopt;
    return lastEpisode_->value;
}

std::optional<TencentPlaybackEntry> TencentMediaClient::currentPlaybackEntry(
    const platform::RunningApplication& application) {
    const auto evidence = observedEvidence(application);
    return evidence ? TencentPlaybackEntry::fromEvidence(*evidence) : std::nullopt;
}

void TencentMediaClient::navigateEpisode(MediaAction action, const TencentMediaTarget& target,
                                         Completion completion) {
    auto reject = [&](std::string_view code) { completion(YoukuControlResult::rejected(std::string(code))); };
    if (const auto valid = validateTarget(target); !valid)
        return reject(tencentControlIssueCode(valid.error()));
    if (!remoteControlEnabled_()) return reject(tencentControlIssueCode(TencentControlIssue::disabled));
    if (pendingEpisode_) return reject("MEDIA_BUSY");
    if (!episodes_ || !resolved_ || resolved_->target != target) return reject("MEDIA_UNSUPPORTED");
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
        resolved_.reset();
        return reject("MEDIA_TARGET_CHANGED");
    }
    if (const auto valid = validateTarget(target); !valid)
        return reject(tencentControlIssueCode(valid.error()));
    if (!remoteControlEnabled_()) return reject(tencentControlIssueCode(TencentControlIssue::disabled));
    // Another command may have been sent while this one waited for the log.
    if (pendingEpisode_) return reject("MEDIA_BUSY");
    const TencentEpisodeTransition transition{*entry, neighbour, now_()};
    pendingEpisode_ = Targeted<TencentEpisodeTransition>{target, transition};
    lastEpisode_ = pendingEpisode_;
    openTimed(tencentEpisodePlayURL(neighbour), target, transition, std::move(completion));
}

}  // namespace orvanta

/*
 * Carries inspections and control actions from the main loop to the worker's queue and posts each
 * result back, then turns inspections into changes of a media source. Both paths hold a weak
 * reference to `alive_`, so a result that arrives after the client is gone is dropped. The `busy`
 * flag spans the whole round trip. Of the two functions for sources, one rewrites the source
 * completely and the other decides by issue how much of it to touch.
 */
#include "Orvantis/Adapters/DouyinMediaClient.hpp"

namespace orvanta {

DouyinMediaClient::DouyinMediaClient(base::MainLoop& loop, std::unique_ptr<base::BackgroundQueue> queue,
                                     std::unique_ptr<DouyinAccessibilityWorker> worker)
    : loop_(loop), worker_(std::move(worker)), queue_(std::move(queue)) {}

DouyinMediaClient::~DouyinMediaClient() {
    // A job still waiting on the player ends at its next step instead of holding the exit.
    worker_->cancel();
    // Emptied by hand while the other members still exist, because its jobs reach `loop_` through
    // `this`. Results already posted then find `alive_` expired.
    queue_.reset();
}

void DouyinMediaClient::inspect(const std::optional<platform::RunningApplication>& application, double budget,
                                std::function<void(std::optional<DouyinPlaybackInspection>)> completion) {
    if (!application) return completion(std::nullopt);
    const auto target = DouyinMediaTarget::fromApplication(*application);
    if (!target) {
        return completion(
            DouyinPlaybackInspection{MediaPlaybackState::unknown, DouyinAXIssue::targetChanged});
    }
    // A second inspection is refused, not queued. Its timeout issue makes applyingDouyinInspection
    // set the state to unknown but keep the offered actions.
    if (busy)
        return completion(DouyinPlaybackInspection{MediaPlaybackState::unknown, DouyinAXIssue::timeout});
    busy = true;
    std::weak_ptr<bool> alive = alive_;
    queue_->submit([this, alive, worker = worker_, target = *target, budget,
                    completion = std::move(completion)]() mutable {
        auto inspection = worker->inspect(target, budget);
        // A relaunch while the worker read counts, whatever it found.
        if (!worker->isCurrent(target)) {
            inspection = DouyinPlaybackInspection{MediaPlaybackState::unknown, DouyinAXIssue::targetChanged};
        }
        loop_.post([this, alive, inspection, completion = std::move(completion)] {
            // Must come before `busy` is touched, since `this` may no longer exist.
            if (alive.expired()) return;
            // Cleared first, so that the completion can start the next inspection at once.
            busy = false;
            completion(inspection);
        });
    });
}

void DouyinMediaClient::control(MediaAction action, const DouyinMediaTarget& target,
                                std::function<bool()> enabled,
                                std::function<void(YoukuControlResult)> completion) {
    std::weak_ptr<bool> alive = alive_;
    auto& loop = loop_;
    queue_->submit([this, alive, &loop, worker = worker_, action, target, enabled = std::move(enabled),
                    completion = std::move(completion)]() mutable {
        // The worker calls this from its own thread, while `enabled` itself runs on the main loop.
        const auto askEnabled = [&] { return base::askOnMainLoop(loop, enabled); };
        auto result = worker->control(action, target, askEnabled);
        loop.post([this, alive, result = std::move(result), completion = std::move(completion)] {
            if (alive.expired()) return;
            busy = false;
            completion(result);
        });
    });
}

void applyDouyinInspection(MediaSource& source, const DouyinPlaybackInspection& inspection) {
    if (source.bundleIdentifier != douyinBundleIdentifier) return;
    source.kind = "application";
    source.state = inspection.state;
    // Both reasons are cleared up front, so one from an earlier failure does not outlive a
    // success.
    source.diagnostic.reset();
    source.controlIssue.reset();
    if (!inspection.issue) {
        // An empty list that was determined stays empty; only an undetermined one gets the
        // defaults for the state.
        source.actions = inspection.supportedActions.value_or(douyinCandidateActions(inspection.state));
        source.availability = MediaControlAvailability::ready;
        return;
    }
    source.actions.clear();
    switch (*inspection.issue) {
        case DouyinAXIssue::permission:
            source.availability = MediaControlAvailability::permissionRequired;
            break;
        case DouyinAXIssue::foregroundRequired:
            source.availability = MediaControlAvailability::requiresForeground;
            break;
        default: source.availability = MediaControlAvailability::unsupported; break;
    }
    const std::string code(rawValue(*inspection.issue));
    constexpr std::string_view prefix = "MEDIA_DIAGNOSTIC:";
    if (code.starts_with(prefix)) {
        // Cuts the 17 characters of the prefix. If the rest names no known diagnostic, the whole
        // code becomes the control issue, so the reason is not lost.
        source.diagnostic = mediaDiagnosticFromRawValue(code.substr(prefix.size()));
        if (!source.diagnostic) source.controlIssue = code;
    } else {
        source.controlIssue = code;
    }
}

MediaSnapshot applyingDouyinInspection(MediaSnapshot snapshot, const std::string& sourceID,
                                       const DouyinPlaybackInspection& inspection) {
    // Selected even when no source in the snapshot matches the identifier.
    snapshot.selectedSourceID = sourceID;
    snapshot.delivery.reset();
    for (auto& source : snapshot.sources) {
        if (source.id != sourceID || source.bundleIdentifier != douyinBundleIdentifier) continue;
        const auto issue = inspection.issue;
        if (!issue) {
            // Only the state is refreshed here; the inspection's `supportedActions` are not taken
            // over.
            source.state = inspection.state;
        } else if (*issue == DouyinAXIssue::timeout || *issue == DouyinAXIssue::readFailed ||
                   *issue == DouyinAXIssue::noPlayer) {
            // These three issues leave actions and availability as they were. Others, such as a
            // missing permission, go through applyDouyinInspection, which withdraws the actions.
            source.state = MediaPlaybackState::unknown;
        } else {
            applyDouyinInspection(source, inspection);
        }
        break;
    }
    return snapshot;
}

}  // namespace orvanta

#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Base/MainLoop.hpp"
#include "Orvantis/Adapters/TencentEpisodeAccess.hpp"
#include "Orvantis/Adapters/TencentMediaTarget.hpp"
#include "Orvantis/Adapters/TencentPlayback.hpp"
#include "Orvantis/Adapters/TencentPlaybackInspection.hpp"
#include "Orvantis/Adapters/TencentURLAccess.hpp"
#include "Orvantis/Adapters/YoukuControlResult.hpp"
#include "Orvantis/Wire/MediaAction.hpp"
#include "Platform/DesktopApplications.hpp"

namespace orvanta {

// What the media sessions hold of the video player's adapter. Main loop only; every completion
// is called exactly once, possibly before the call returns.
class TencentMediaControl {
public:
    using InspectionCompletion = std::function<void(TencentPlaybackInspection)>;

    virtual ~TencentMediaControl() = default;

    // The target of a running application; none when it is no usable player instance.
    virtual std::optional<TencentMediaTarget> resolveTarget(
        const platform::RunningApplication& application) = 0;
    // Whether the target is still the one usable player instance; the process table is read off
    // the main loop.
    virtual void basicInspection(const std::optional<TencentMediaTarget>& target,
                                 InspectionCompletion completion) = 0;
    virtual void inspectEpisodes(const std::optional<TencentMediaTarget>& target, bool refresh,
                                 InspectionCompletion completion) = 0;
    virtual void observePlayback(const std::optional<TencentMediaTarget>& target,
                                 InspectionCompletion completion) = 0;
    // The Boolean is always false.
    virtual void sendControl(MediaAction action, const TencentMediaTarget& target,
                             std::function<void(YoukuControlResult, bool)> completion) = 0;
    virtual std::optional<TencentPlaybackEvidence> observedEvidence(
        const platform::RunningApplication& application) = 0;
    virtual std::optional<TencentEpisodeTransition> lastEpisodeTransition(
        const platform::RunningApplication& application) = 0;
    virtual std::optional<TencentPlaybackEntry> currentPlaybackEntry(
        const platform::RunningApplication& application) = 0;
};

// Stands in where no desktop services are given (tests of other parts): listed, never driven.
class UncontrollableTencentMediaClient final : public TencentMediaControl {
public:
    std::optional<TencentMediaTarget> resolveTarget(
        const platform::RunningApplication& application) override {
        if (application.bundleIdentifier != tencentBundleIdentifier || !application.launchDate ||
            !application.bundleLocation) {
            return std::nullopt;
        }
        return TencentMediaTarget{std::string(tencentBundleIdentifier), application.processIdentifier,
                                  *application.launchDate, *application.bundleLocation};
    }
    void basicInspection(const std::optional<TencentMediaTarget>&, InspectionCompletion completion) override {
        completion({.issue = TencentControlIssue::unsupported});
    }
    void inspectEpisodes(const std::optional<TencentMediaTarget>& target, bool,
                         InspectionCompletion completion) override {
        basicInspection(target, std::move(completion));
    }
    void observePlayback(const std::optional<TencentMediaTarget>& target,
                         InspectionCompletion completion) override {
        basicInspection(target, std::move(completion));
    }
    void sendControl(MediaAction, const TencentMediaTarget&,
                     std::function<void(YoukuControlResult, bool)> completion) override {
        completion(YoukuControlResult::rejected("MEDIA_TENCENT_UNSUPPORTED"), false);
    }
    std::optional<TencentPlaybackEvidence> observedEvidence(const platform::RunningApplication&) override {
        return std::nullopt;
    }
    std::optional<TencentEpisodeTransition> lastEpisodeTransition(
        const platform::RunningApplication&) override {
        return std::nullopt;
    }
    std::optional<TencentPlaybackEntry> currentPlaybackEntry(const platform::RunningApplication&) override {
        return std::nullopt;
    }
};

// The episode's play address: qqlive://com.tencent.tenvideo.play/vod?cid=..&vid=..&startat=0&forbidNewTab=1
std::string tencentEpisodePlayURL(const TencentEpisodeID& id);

// Drives the video player through its "qqlive" URL commands, learns what it plays from the
// episode access, and steps to the neighbouring episode by opening its play address.
class TencentMediaClient final : public TencentMediaControl {
public:
    struct Dependencies {
        base::MainLoop& loop;
        std::unique_ptr<TencentURLAccess> access;
        std::unique_ptr<TencentEpisodeAccess> episodes;  // none: no episode inspection or navigation
        std::function<double()> now;                     // wall-clock seconds
        std::function<bool()> remoteControlEnabled;      // read at the moment a control acts
    };

    static constexpr double timeout = 3.0;
    static constexpr double pendingLifetime = 8.0;

    explicit TencentMediaClient(Dependencies dependencies);
    ~TencentMediaClient() override;

    std::optional<TencentMediaTarget> resolveTarget(
        const platform::RunningApplication& application) override {
        return access_->resolve(application);
    }
    void basicInspection(const std::optional<TencentMediaTarget>& target,
                         InspectionCompletion completion) override;
    void inspectEpisodes(const std::optional<TencentMediaTarget>& target, bool refresh,
                         InspectionCompletion completion) override;
    void observePlayback(const std::optional<TencentMediaTarget>& target,
                         InspectionCompletion completion) override;
    void sendControl(MediaAction action, const TencentMediaTarget& target,
                     std::function<void(YoukuControlResult, bool)> completion) override;
    std::optional<TencentPlaybackEvidence> observedEvidence(
        const platform::RunningApplication& application) override;
    std::optional<TencentEpisodeTransition> lastEpisodeTransition(
        const platform::RunningApplication& application) override;
    std::optional<TencentPlaybackEntry> currentPlaybackEntry(
        const platform::RunningApplication& application) override;

    // Still the one running player instance, able to take "qqlive" URLs, judged on what a check of
    // the process table found; the issue otherwise.
    static std::expected<void, TencentControlIssue> judgeTarget(const TencentMediaTarget& target,
                                                                const TencentTargetCheck& check);

    template <class T>
    struct Targeted {
        TencentMediaTarget target;
        T value;
    };
    // The remembered state, for tests.
    const std::optional<Targeted<TencentEpisodeContext>>& resolved() const { return resolved_; }
    const std::optional<Targeted<TencentPlaybackEvidence>>& observed() const { return observed_; }
    const std::optional<Targeted<TencentEpisodeTransition>>& pendingEpisode() const {
        return pendingEpisode_;
    }
    const std::optional<Targeted<TencentEpisodeTransition>>& lastEpisode() const { return lastEpisode_; }

private:
    using Completion = std::function<void(YoukuControlResult)>;
    struct URLCompletion;

    using Verdict = std::expected<void, TencentControlIssue>;
    // Checks the target off the main loop; `judged` gets the verdict on the loop, while this
    // client lives (as every answer of this client: one that arrives after it is gone is dropped).
    void judgeThen(const TencentMediaTarget& target, std::function<void(Verdict)> judged);
    // Checks the target off the main loop, then goes on with `onValid` or answers the issue.
    void validateThen(const TencentMediaTarget& target, Completion completion,
                      std::function<void(Completion)> onValid);
    // The same for the inspections: an issue clears what is remembered.
    void inspectThen(const std::optional<TencentMediaTarget>& target, InspectionCompletion completion,
                     std::function<void(InspectionCompletion)> onValid);
    void navigateEpisode(MediaAction action, const TencentMediaTarget& target, Completion completion);
    void startNavigation(MediaAction action, const TencentMediaTarget& target, Completion completion);
    void openNeighbour(const TencentMediaTarget& target, const TencentEpisodeID& neighbour,
                       const TencentPlaybackEntry& entry, Completion completion);
    void rememberEpisodeSample(const TencentMediaTarget& target, std::optional<TencentEpisodeSample> sample,
                               InspectionCompletion completion);
    void rememberObservation(const TencentMediaTarget& target,
                             std::optional<TencentPlaybackEvidence> evidence,
                             InspectionCompletion completion);
    void continueNavigation(MediaAction action, TencentMediaTarget target, TencentEpisodeContext context,
                            TencentEpisodeID neighbour, std::optional<TencentPlaybackEntry> entry,
                            Completion completion);
    // Opens an episode's play address under the transition's send time.
    void openTimed(const std::string& url, const TencentMediaTarget& target,
                   TencentEpisodeTransition transition, Completion completion);
    // The completion, answered once `timeout` has passed unless something answered first: uncertain
    // when the URL was handed to the desktop, otherwise "MEDIA_SEND_FAILED", and the URL is dropped.
    std::shared_ptr<URLCompletion> armedCompletion(Completion completion, double sentAt,
                                                   std::optional<TencentEpisodeTransition> transition);
    void openArmed(const std::string& url, const TencentMediaTarget& target,
                   std::optional<TencentEpisodeTransition> transition, std::shared_ptr<URLCompletion> holder);
    void mapURLReply(const TencentURLReply& reply, const std::shared_ptr<URLCompletion>& holder,
                     const std::optional<TencentEpisodeTransition>& transition,
                     const TencentMediaTarget& target);
    // Clears the pending episode command when it is the one of `transition`.
    void forgetPendingEpisode(const std::optional<TencentEpisodeTransition>& transition);
    void clearOnIssue();
    void finishEpisodeInspection(const TencentMediaTarget& target, std::optional<TencentEpisodeSample> sample,
                                 InspectionCompletion completion);
    void finishObservation(const TencentMediaTarget& target, std::optional<TencentPlaybackEvidence> evidence,
                           InspectionCompletion completion);

    base::MainLoop& loop_;
    std::unique_ptr<TencentURLAccess> access_;
    std::unique_ptr<TencentEpisodeAccess> episodes_;
    std::function<double()> now_;
    std::function<bool()> remoteControlEnabled_;
    std::optional<Targeted<TencentEpisodeContext>> resolved_;
    std::optional<Targeted<TencentPlaybackEvidence>> observed_;
    std::optional<Targeted<TencentEpisodeTransition>> pendingEpisode_;
    std::optional<Targeted<TencentEpisodeTransition>> lastEpisode_;
    // Answers that arrive after the client is gone find this expired and do nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvanta

/*
 * Runs the player's inspections and controls as stages that retry short-lived read errors under
 * one deadline. An inspection locates the player once and lists the actions that would work now. A
 * control locates it, locates it again to confirm that the target is the same, and then presses a
 * button or posts a key. The access object that succeeded in a stage is handed on, so the next
 * step works through the same one. Cancellation is a shared flag, read before attempts, around
 * waits and just before the action.
 */
#include "Orvantis/Adapters/DouyinAccessibilityWorker.hpp"

#include <algorithm>
#include <cmath>

// The player's stages on the worker: each a navigator run with retries under one deadline, the
// inspection built from it, and a control prepared, validated and carried out.
namespace orvanta {
namespace {

// A read error has no code for the phone, so it is reported as readFailed.
std::string failureCode(const DouyinAXFailure& failure) {
    if (const auto* issue = std::get_if<DouyinAXIssue>(&failure)) return std::string(rawValue(*issue));
    return std::string(rawValue(DouyinAXIssue::readFailed));
}

// Play and pause share the toggle button. That only works because validation first drops a request
// whose state is already reached.
DouyinPlaybackControl controlFor(MediaAction action) {
    switch (action) {
        case MediaAction::next: return DouyinPlaybackControl::next;
        case MediaAction::previous: return DouyinPlaybackControl::previous;
        default: return DouyinPlaybackControl::toggle;
    }
}

// Chooses the route from a fresh look at the player, not from the prepared one. The prepared
// player serves only as the identity to compare with.
DouyinAXResult<DouyinControlRoute> validateDouyinControl(MediaAction action,
                                                         const DouyinAccessibilityNavigator::Player& prepared,
                                                         DouyinAXAccess& access,
                                                         DouyinAccessibilityNavigator& navigator) {
    ORVANTA_DOUYIN_TRY(player, navigator.locatePlayer());
    // Window, page, node, address and surface must all be unchanged, or the action could hit
    // another video. The playback state is left out of the comparison, because the fresh state
    // decides what to do.
    if (!(player.window == prepared.window) || !(player.page == prepared.page) ||
        !(player.node == prepared.node) || player.pageURL != prepared.pageURL ||
        player.surface != prepared.surface) {
        return std::unexpected(DouyinAXIssue::targetChanged);
    }
    ORVANTA_DOUYIN_CHECK(access.ensureTrustedTarget());
    ORVANTA_DOUYIN_CHECK(navigator.checkFocus(player));
    // Called even when a button will be pressed, because it also checks the state: play with an
    // unknown state ends here as unsupported.
    ORVANTA_DOUYIN_TRY(key, douyinKeyCode(action, player.state));
    // No key means that the wanted state already holds. Leaving before the button lookup keeps
    // play on a playing video from pressing the toggle and pausing it.
    if (!key) return DouyinControlRoute{};
    const auto control = controlFor(action);
    // A button is preferred because this route does not require the window to be active. A key
    // goes to the foreground, so without an active window it is refused.
    if (const auto found = player.controls.find(control); found != player.controls.end()) {
        return DouyinControlRoute{DouyinControlRoute::Kind::press, found->second, control, 0, {}};
    }
    if (douyinKeyAllowed(action, player.surface)) {
        if (!access.isTargetActive(player.window)) return std::unexpected(DouyinAXIssue::foregroundRequired);
        return DouyinControlRoute{DouyinControlRoute::Kind::key, {}, control, *key, player.window};
    }
    return std::unexpected(DouyinAXIssue::unsupported);
}

DouyinAXResult<YoukuControlResult> performDouyinControl(const DouyinControlRoute& route,
                                                        DouyinAXAccess& access, double now) {
    switch (route.kind) {
        case DouyinControlRoute::Kind::press: return access.pressControl(route.element, route.control);
        case DouyinControlRoute::Kind::key:
            // Asked again although validation did so, since the user may have switched windows in
            // between and the key would then land elsewhere.
            if (!access.isTargetActive(route.window))
                return std::unexpected(DouyinAXIssue::foregroundRequired);
            return access.postForegroundKey(route.key, route.window);
        // Nothing is pressed or posted, yet the request counts as sent, since its goal is already
        // met.
        case DouyinControlRoute::Kind::alreadySatisfied: return YoukuControlResult::sent(now);
    }
    return std::unexpected(DouyinAXIssue::unsupported);
}

}  // namespace

// Play and pause are offered only when the state is known; otherwise it could not be told whether
// a toggle is needed.
std::vector<MediaAction> douyinCandidateActions(MediaPlaybackState state) {
    std::vector<MediaAction> actions{MediaAction::toggle, MediaAction::previous, MediaAction::next};
    if (state == MediaPlaybackState::playing || state == MediaPlaybackState::paused) {
        actions.push_back(MediaAction::play);
        actions.push_back(MediaAction::pause);
    }
    return actions;
}

// The arrow keys are allowed on both surfaces, but the space key only for a video. A live preview
// can be toggled through its button alone.
bool douyinKeyAllowed(MediaAction action, DouyinPlaybackSurface surface) {
    if (action == MediaAction::next || action == MediaAction::previous) return true;
    return surface == DouyinPlaybackSurface::video;
}

// Has three outcomes: a key to post, an empty value when nothing needs doing, or an error. Pause
// gives the space key while playing, an empty value while paused, and unsupported when the state
// is unknown.
DouyinAXResult<std::optional<std::uint16_t>> douyinKeyCode(MediaAction action, MediaPlaybackState state) {
    using Key = std::optional<std::uint16_t>;
    switch (action) {
        case MediaAction::toggle: return Key(douyinSpaceKey);
        case MediaAction::next: return Key(douyinDownArrowKey);
        case MediaAction::previous: return Key(douyinUpArrowKey);
        case MediaAction::play:
        case MediaAction::pause: {
            const auto satisfied =
                action == MediaAction::play ? MediaPlaybackState::playing : MediaPlaybackState::paused;
            const auto other =
                action == MediaAction::play ? MediaPlaybackState::paused : MediaPlaybackState::playing;
            if (state == satisfied) return Key{};
            if (state == other) return Key(douyinSpaceKey);
            return std::unexpected(DouyinAXIssue::unsupported);
        }
    }
    return std::unexpected(DouyinAXIssue::unsupported);
}

// Lists an action if its button was found, or if its key is allowed and the window is active. This
// mirrors the choice that validation makes later.
DouyinAXResult<DouyinPlaybackInspection> makeDouyinInspection(
    const DouyinAccessibilityNavigator::Player& player, DouyinAXAccess& access) {
    std::vector<MediaAction> included;
    std::optional<bool> active;
    for (const auto action : douyinCandidateActions(player.state)) {
        if (player.controls.contains(controlFor(action))) {
            included.push_back(action);
            continue;
        }
        if (!douyinKeyAllowed(action, player.surface)) continue;
        // Asked at most once, and only if some action depends on a key, so that one inspection
        // judges its actions by the same answer.
        if (!active) active = access.isTargetActive(player.window);
        if (*active) included.push_back(action);
    }
    DouyinPlaybackInspection inspection{player.state, std::nullopt, included};
    // The list can only be empty when the window is not active, since previous and next have keys
    // on both surfaces. Bringing the window forward would therefore help.
    if (included.empty()) inspection.issue = DouyinAXIssue::foregroundRequired;
    return inspection;
}

// Makes up to three attempts, each with a new access object and navigator so that no element is
// carried over from a failed read. Before each one it checks cancellation, then the caller's
// condition, then the deadline.
template <class T>
DouyinAXResult<DouyinStageOutcome<T>> runDouyinStage(const std::string& label, double deadline,
                                                     const DouyinStageEnvironment& environment,
                                                     const DouyinStageBody<T>& body,
                                                     const std::function<bool()>& beforeAttempt) {
    for (int retry = 0;;) {
        if (environment.cancelled && environment.cancelled())
            return std::unexpected(DouyinAXIssue::readFailed);
        // Runs before every attempt, so switching control off during a retry wait still stops the
        // stage.
        if (beforeAttempt && !beforeAttempt()) return std::unexpected(DouyinAXIssue::disabled);
        if (!(environment.now() < deadline)) return std::unexpected(DouyinAXIssue::timeout);
        auto access = environment.makeAccess(deadline);
        DouyinAccessibilityNavigator navigator(*access, environment.trace, environment.hosts);
        auto result = body(*access, navigator);
        if (result) {
            if (retry > 0)
                environment.trace("stage=" + label + " recovered retries=" + std::to_string(retry));
            return DouyinStageOutcome<T>{std::move(*result), std::move(access)};
        }
        const auto* readError = std::get_if<DouyinAXReadError>(&result.error());
        // An issue is a settled answer and ends the stage at once; only read errors are worth
        // another attempt.
        if (!readError) {
            environment.trace("stage=" + label + " rejected=" + failureCode(result.error()));
            return std::unexpected(result.error());
        }
        const auto reason = std::string(traceText(*readError));
        // The third failure is final and leaves as an issue, so callers of a stage do not receive
        // a read error. This also keeps the index into the delays at 0 or 1.
        if (retry == 2) {
            environment.trace("stage=" + label + " " + reason + " exhausted");
            return std::unexpected(*readError == DouyinAXReadError::staleElement ? DouyinAXIssue::readFailed
                                                                                 : DouyinAXIssue::noPlayer);
        }
        // Delays are in milliseconds and the clock is in seconds: a delay of 100 adds 0.1 to the
        // current time.
        const int delay = douyinRetryDelays[retry];
        // A retry is made only when its wait still ends before the deadline.
        if (!(deadline > environment.now() + delay / 1000.0)) return std::unexpected(DouyinAXIssue::timeout);
        environment.trace("stage=" + label + " " + reason + " retry=" + std::to_string(retry + 1));
        // A false result means that the wait was cut short, so no further attempt is made.
        if (!environment.sleep(delay)) return std::unexpected(DouyinAXIssue::readFailed);
        ++retry;
    }
}

// The template body exists only in this source file, so a stage with another result type needs its
// own instantiation here.
template DouyinAXResult<DouyinStageOutcome<DouyinAccessibilityNavigator::Player>> runDouyinStage(
    const std::string&, double, const DouyinStageEnvironment&,
    const DouyinStageBody<DouyinAccessibilityNavigator::Player>&, const std::function<bool()>&);
template DouyinAXResult<DouyinStageOutcome<DouyinControlRoute>> runDouyinStage(
    const std::string&, double, const DouyinStageEnvironment&, const DouyinStageBody<DouyinControlRoute>&,
    const std::function<bool()>&);

// The functions hold a pointer to the worker, so the environment must not outlive it; the target
// is copied into them.
DouyinStageEnvironment DouyinAccessibilityWorker::environment(const DouyinMediaTarget& target) {
    return DouyinStageEnvironment{
        .makeAccess = [this, target](double deadline) -> std::unique_ptr<DouyinAXAccess> {
            return std::make_unique<SystemDouyinAXAccess>(target, deadline, c_.desktop);
        },
        .now = c_.desktop.uptime,
        .sleep = [this](int milliseconds) { return !cancelled_ && c_.sleep(milliseconds) && !cancelled_; },
        .cancelled = [this] { return cancelled_.load(); },
        .trace = [target](const std::string& message) { logDouyinTrace(message, target); },
        .hosts = c_.hosts,
    };
}

DouyinPlaybackInspection DouyinAccessibilityWorker::inspect(const DouyinMediaTarget& target, double budget) {
    // A NaN or negative budget becomes 0, which makes the deadline equal to now and ends in a
    // timeout before the first attempt. A large budget is cut to the configured one.
    const double limited = std::isnan(budget) || budget < 0 ? 0.0 : std::min(budget, c_.operationBudget);
    const auto stage = environment(target);
    const double deadline = stage.now() + limited;
    const DouyinStageBody<DouyinAccessibilityNavigator::Player> locate =
        [](DouyinAXAccess&, DouyinAccessibilityNavigator& navigator) { return navigator.locatePlayer(); };
    auto located = runDouyinStage("inspect", deadline, stage, locate);
    DouyinAXResult<DouyinPlaybackInspection> inspection =
        located ? makeDouyinInspection(located->value, *located->access)
                : DouyinAXResult<DouyinPlaybackInspection>(std::unexpected(located.error()));
    if (inspection) return *inspection;
    const auto* issue = std::get_if<DouyinAXIssue>(&inspection.error());
    return DouyinPlaybackInspection{MediaPlaybackState::unknown, issue ? *issue : DouyinAXIssue::readFailed,
                                    std::nullopt};
}

// Both stages share one deadline, so time spent on retries while preparing is missing later when
// validating.
YoukuControlResult DouyinAccessibilityWorker::control(MediaAction action, const DouyinMediaTarget& target,
                                                      const std::function<bool()>& enabled) {
    const auto stage = environment(target);
    const double deadline = stage.now() + c_.operationBudget;
    auto run = [&]() -> DouyinAXResult<YoukuControlResult> {
        const DouyinStageBody<DouyinAccessibilityNavigator::Player> locate =
            [](DouyinAXAccess&, DouyinAccessibilityNavigator& navigator) { return navigator.locatePlayer(); };
        ORVANTA_DOUYIN_TRY(prepared, runDouyinStage("prepare", deadline, stage, locate));
        const auto player = std::move(prepared.value);
        const DouyinStageBody<DouyinControlRoute> validate = [&](DouyinAXAccess& access,
                                                                 DouyinAccessibilityNavigator& navigator) {
            return validateDouyinControl(action, player, access, navigator);
        };
        // The enabled check is passed to this stage and not to the first, so it is asked close to
        // the action.
        ORVANTA_DOUYIN_TRY(validated, runDouyinStage("validate", deadline, stage, validate, enabled));
        if (stage.cancelled()) return std::unexpected(DouyinAXIssue::readFailed);
        // The action runs outside the retry loop: a failed press or key is reported, not repeated,
        // so one request cannot skip two videos. Its time stamp uses the wall clock, while
        // deadlines use uptime.
        return performDouyinControl(validated.value, *validated.access, c_.desktop.wallTime());
    };
    auto result = run();
    if (result) return *result;
    const auto code = failureCode(result.error());
    stage.trace("stage=control rejected=" + code);
    return YoukuControlResult::rejected(code);
}

}  // namespace orvanta

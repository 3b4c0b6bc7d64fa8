#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Orvantis/Adapters/DouyinAccessibilityNavigator.hpp"
#include "Orvantis/Adapters/SystemDouyinAXAccess.hpp"
#include "Orvantis/Wire/MediaAction.hpp"

namespace orvanta {

struct DouyinPlaybackInspection {
    MediaPlaybackState state = MediaPlaybackState::unknown;
    std::optional<DouyinAXIssue> issue{};
    // None: not determined, the defaults by state apply.
    std::optional<std::vector<MediaAction>> supportedActions{};

    bool operator==(const DouyinPlaybackInspection&) const = default;
};

// How one action will be carried out.
struct DouyinControlRoute {
    enum class Kind { press, key, alreadySatisfied };
    Kind kind = Kind::alreadySatisfied;
    DouyinElement element{};
    DouyinPlaybackControl control = DouyinPlaybackControl::toggle;
    std::uint16_t key = 0;
    DouyinElement window{};  // the player's window, which a key needs active
};

// What a stage needs besides its body: fresh access objects for the target, the clock, a
// cancellable wait and the trace.
struct DouyinStageEnvironment {
    std::function<std::unique_ptr<DouyinAXAccess>(double deadline)> makeAccess;
    std::function<double()> now;
    // False when the wait was cancelled.
    std::function<bool(int milliseconds)> sleep;
    std::function<bool()> cancelled;
    std::function<void(const std::string&)> trace;
    DouyinPageHosts hosts{};
};

inline constexpr int douyinRetryDelays[] = {120, 240};
inline constexpr double douyinOperationBudget = 2.5;

// toggle, previous and next, then play and pause when the state is known.
std::vector<MediaAction> douyinCandidateActions(MediaPlaybackState state);
bool douyinKeyAllowed(MediaAction action, DouyinPlaybackSurface surface);
// The key of an action; none when the player already is where the action would take it.
DouyinAXResult<std::optional<std::uint16_t>> douyinKeyCode(MediaAction action, MediaPlaybackState state);
DouyinAXResult<DouyinPlaybackInspection> makeDouyinInspection(
    const DouyinAccessibilityNavigator::Player& player, DouyinAXAccess& access);

// Runs one named stage: up to three attempts, each with a fresh access object and the same
// deadline, retrying the transient read errors while the delay still fits. `beforeAttempt` may
// refuse an attempt before it starts.
template <class T>
using DouyinStageBody = std::function<DouyinAXResult<T>(DouyinAXAccess&, DouyinAccessibilityNavigator&)>;
template <class T>
struct DouyinStageOutcome {
    T value;
    std::unique_ptr<DouyinAXAccess> access;
};
template <class T>
DouyinAXResult<DouyinStageOutcome<T>> runDouyinStage(const std::string& label, double deadline,
                                                     const DouyinStageEnvironment& environment,
                                                     const DouyinStageBody<T>& body,
                                                     const std::function<bool()>& beforeAttempt = {});

// All accessibility work of the player, one job at a time on the thread that calls it (the
// client's own worker thread). Blocks while the player answers.
class DouyinAccessibilityWorker {
public:
    struct Collaborators {
        DouyinDesktop desktop;
        // A wait on the continuous clock; false when cancelled.
        std::function<bool(int milliseconds)> sleep;
        DouyinPageHosts hosts{};
        // What one operation may take at most; only a test against a real browser on a loaded
        // machine allows more.
        double operationBudget = douyinOperationBudget;
    };

    explicit DouyinAccessibilityWorker(Collaborators collaborators) : c_(std::move(collaborators)) {}

    // Ends waits and stage attempts early; the job then reports a read failure.
    void cancel() { cancelled_ = true; }

    DouyinPlaybackInspection inspect(const DouyinMediaTarget& target, double budget);
    // `enabled` is asked before every validate attempt.
    YoukuControlResult control(MediaAction action, const DouyinMediaTarget& target,
                               const std::function<bool()>& enabled);
    // Whether the target still runs as the same process.
    bool isCurrent(const DouyinMediaTarget& target) const {
        return target.isCurrent(c_.desktop.applications);
    }

private:
    DouyinStageEnvironment environment(const DouyinMediaTarget& target);

    Collaborators c_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace orvanta

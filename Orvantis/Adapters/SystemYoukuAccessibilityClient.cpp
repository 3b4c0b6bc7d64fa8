/*
 * Moves requests from the main loop to a worker and their answers back. The busy flag admits one
 * request at a time; each job builds its own access and navigator, reads or acts, and posts one
 * closure that delivers the answer and clears the flag. The flag and the last logged signature are
 * touched on the main loop only, so they need no lock. The desktop facilities live in a block
 * shared with the jobs, and a weak token tells a posted answer whether the client still exists.
 */
#include "Orvantis/Adapters/SystemYoukuAccessibilityClient.hpp"

#include <charconv>

#include "Base/Log.hpp"
#include "Orvantis/Wire/MediaAction.hpp"

namespace orvanta {
namespace {

const base::Logger& youkuClientLogger() {
    static const base::Logger logger("org.velmark.orvanta", "media-control");
    return logger;
}

// Wraps a bare issue as an inspection, so failures take the same path to the caller as real
// readings.
YoukuWindowInfo youkuIssueInfo(YoukuAXIssue issue) {
    return YoukuWindowInfo::fromInspection(YoukuAXInspection{.issue = std::string(rawValue(issue))});
}

// Toggling gets 192 calls and the other actions 320, covering both the search and the action
// itself.
int youkuControlCalls(YoukuAXAction action) {
    return action == YoukuAXAction::toggle ? SystemYoukuAXAccess::toggleCalls
                                           : SystemYoukuAXAccess::navigationCalls;
}

}  // namespace

// What the jobs on the worker thread use; shared with them, so that a job that outlives the
// client still finds it.
struct SystemYoukuAccessibilityClient::Worker {
    // Each access keeps a reference to this desktop, so the block has to outlive the job using it.
    DouyinDesktop desktop;
    std::string videoHost;
    YoukuAXTimeLimits limits;
};

SystemYoukuAccessibilityClient::SystemYoukuAccessibilityClient(base::MainLoop& loop,
                                                               std::unique_ptr<base::BackgroundQueue> queue,
                                                               DouyinDesktop desktop, std::string videoHost,
                                                               YoukuAXTimeLimits limits)
    : loop_(loop),
      worker_(std::make_shared<Worker>(Worker{std::move(desktop), std::move(videoHost), limits})),
      queue_(std::move(queue)) {}

SystemYoukuAccessibilityClient::~SystemYoukuAccessibilityClient() {
    // The queue goes first, while the loop, the worker block and the token still exist for its
    // running job. Answers already posted run after the token is gone and do nothing.
    queue_.reset();
}

// Two inspections that differ in any logged part get different signatures. Process 4242 launched
// at 100, with no actions and no issues, gives "4242:100::none:none:none".
std::string SystemYoukuAccessibilityClient::capabilitySignature(const YoukuAXTarget& target,
                                                                const YoukuAXInspection& inspection) {
    std::string actions;
    // Actions of a failed inspection are left out, so the signature then varies only by its issues
    // and process.
    if (!inspection.issue) {
        for (const auto action : inspection.actions) {
            if (!actions.empty()) actions += ",";
            actions += rawValue(action);
        }
    }
    char launch[64];
    // The number is written without a terminating zero, so the string must be cut at the returned
    // end pointer.
    const auto written = std::to_chars(launch, launch + sizeof launch, target.launchedAt);
    return std::to_string(target.pid) + ":" + std::string(launch, written.ptr) + ":" + actions + ":" +
           inspection.issue.value_or("none") + ":" + inspection.navigationIssue.value_or("none") + ":" +
           inspection.toggleIssue.value_or("none");
}

void SystemYoukuAccessibilityClient::logCapabilities(const YoukuAXTarget& target,
                                                     const YoukuAXInspection& inspection) {
    // Process id and launch time are part of the signature, so a restarted player is logged again
    // even with equal capabilities. Only the last one is remembered: A, B, A logs three times.
    auto signature = capabilitySignature(target, inspection);
    // Polling an unchanged player logs once.
    if (signature == lastInspectionSignature_) return;
    lastInspectionSignature_ = std::move(signature);
    std::string actions;
    if (!inspection.issue) {
        for (const auto action : inspection.actions) {
            if (!actions.empty()) actions += ",";
            actions += rawValue(action);
        }
    }
    youkuClientLogger().notice(
        "youku capabilities pid={} actions={} issue={} navigationIssue={} toggleIssue={}", target.pid,
        base::pub(actions), base::pub(inspection.issue.value_or("none")),
        base::pub(inspection.navigationIssue.value_or("none")),
        base::pub(inspection.toggleIssue.value_or("none")));
}

// Refusals call the completion before this method returns; accepted requests answer later from the
// main loop. Callers must cope with both.
void SystemYoukuAccessibilityClient::inspect(const platform::RunningApplication& application,
                                             std::function<void(YoukuWindowInfo)> completion) {
    if (busy_) return completion(youkuIssueInfo(YoukuAXIssue::timeout));
    const auto target = YoukuAXTarget::fromApplication(application);
    if (!target) return completion(youkuIssueInfo(YoukuAXIssue::targetChanged));
    busy_ = true;
    std::weak_ptr<bool> alive = alive_;
    // The job takes copies of all it needs, including its own share of the worker block.
    queue_->submit(
        [this, alive, worker = worker_, target = *target, completion = std::move(completion)]() mutable {
            SystemYoukuAXAccess access(target, SystemYoukuAXAccess::inspectionCalls, false, worker->desktop,
                                       worker->limits);
            YoukuAccessibilityNavigator navigator(access, worker->videoHost);
            auto inspection = navigator.inspectCapabilities();
            // Looked up after the reading: if the process ended or was replaced meanwhile, the
            // inspection describes something that is gone and is dropped.
            const bool current = target.isCurrent(worker->desktop.applications);
            loop_.post([this, alive, target, current, inspection = std::move(inspection),
                        completion = std::move(completion)] {
                // Must come before any member is touched, since this may point to a destroyed
                // client.
                if (alive.expired()) return;
                if (!current) {
                    completion(youkuIssueInfo(YoukuAXIssue::targetChanged));
                } else {
                    logCapabilities(target, inspection);
                    completion(YoukuWindowInfo::fromInspection(inspection));
                }
                // Cleared only after the completion returns, so a new request made inside the
                // completion is still answered as busy.
                busy_ = false;
            });
        });
}

// Finds the control, asks for leave and then acts, all in one job. A missing title is refused up
// front, because the navigator needs it to recognise the page.
void SystemYoukuAccessibilityClient::control(const platform::RunningApplication& application,
                                             const std::optional<std::string>& expectedTitle,
                                             YoukuAXAction action, std::function<bool()> isAllowed,
                                             std::function<void(YoukuControlResult)> completion) {
    if (busy_) return completion(YoukuControlResult::rejected("MEDIA_BUSY"));
    const auto target = YoukuAXTarget::fromApplication(application);
    if (!target || !expectedTitle) {
        return completion(YoukuControlResult::rejected(std::string(rawValue(YoukuAXIssue::targetChanged))));
    }
    busy_ = true;
    std::weak_ptr<bool> alive = alive_;
    auto& loop = loop_;
    queue_->submit([this, alive, &loop, worker = worker_, target = *target, expected = *expectedTitle, action,
                    isAllowed = std::move(isAllowed), completion = std::move(completion)]() mutable {
        // One access serves locating and acting: the second look spends what the first left.
        SystemYoukuAXAccess access(target, youkuControlCalls(action), true, worker->desktop, worker->limits);
        YoukuAccessibilityNavigator navigator(access, worker->videoHost);
        // A local function lets each step leave early with its issue while the answer is still
        // posted in one place below.
        auto run = [&]() -> YoukuAXResult<YoukuControlResult> {
            ORVANTA_AX_TRY(located, navigator.locate(expected, action));
            // Asked after the search and right before acting, so that leave withdrawn during the
            // search still counts. The worker puts the question to the main loop; without a
            // callback the answer is no.
            if (!base::askOnMainLoop(
                    loop, isAllowed ? isAllowed : [] { return false; }))
                return std::unexpected(YoukuAXIssue::disabled);
            return navigator.perform(located);
        };
        const auto outcome = run();
        // Issues of the search, the permission question and the action all become a rejection
        // carrying the issue's text.
        auto result =
            outcome ? *outcome : YoukuControlResult::rejected(std::string(rawValue(outcome.error())));
        loop.post([this, alive, result = std::move(result), completion = std::move(completion)] {
            if (alive.expired()) return;
            completion(result);
            busy_ = false;
        });
    });
}

}  // namespace orvanta

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "Base/ControlTimeSource.hpp"
#include "Base/Log.hpp"
#include "Base/Task.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/AppleTV/AppleTVSystemActing.hpp"
#include "Orvantis/AppleTV/AppleTVSystemActionDriving.hpp"
#include "Orvantis/Media/SystemAudioKeyEvents.hpp"

namespace orvanta {

struct DisplayWorkerEnd;

// The TV remote's buttons that act on the computer as a whole: the volume keys, home (show the
// desktop) and the display's power. Display changes are slow and may fail, so the latest wanted
// state is kept as one pending request that a single worker applies and then confirms by
// watching the display for a while before it takes the next one; presses made meanwhile collapse
// into the latest. Failures are logged, never reported to the phone. Confined to the main loop.
class AppleTVSystemActions final : public AppleTVSystemActing {
public:
    static constexpr std::string_view logSubsystem = "org.velmark.Orvanta.AppleTVRemote";
    static constexpr std::string_view logCategory = "SystemActions";
    static constexpr double defaultConfirmationTimeout = 2.0;
    static constexpr double confirmationPollInterval = 0.05;

    struct DisplayRequest {
        base::Uuid id;
        // True: displays asleep.
        bool asleep = false;
        // The opposite of what the displays show, which the worker reads afresh before it
        // settles `asleep`.
        bool toggle = false;
        std::function<bool()> isAuthorized;
    };

    AppleTVSystemActions(base::ControlTimeSource& timeSource, SystemAudioKeyEvents& audioKeys,
                         std::shared_ptr<AppleTVSystemActionDriving> driver,
                         double confirmationTimeout = defaultConfirmationTimeout);
    ~AppleTVSystemActions() override;
    AppleTVSystemActions(const AppleTVSystemActions&) = delete;
    AppleTVSystemActions& operator=(const AppleTVSystemActions&) = delete;

    void perform(RemoteButton button, std::function<bool()> isAuthorized) override;
    void cancelAll() override;

    std::size_t runningDesktopTasks() const { return desktopTasks_.size(); }
    const std::optional<DisplayRequest>& desiredDisplay() const { return desiredDisplay_; }
    bool isDisplayWorkerRunning() const { return displayTask_.has_value(); }

private:
    using Weak = std::weak_ptr<AppleTVSystemActions*>;
    struct Worker {
        base::Task task;
        // Ends once the worker's coroutine is gone, even when it was cancelled before it ran.
        std::shared_ptr<DisplayWorkerEnd> finished;
    };

    void postVolumeKey(SystemAudioKeyEvents::Key key);
    void startDesktopTask(std::function<bool()> isAuthorized);
    // None: the opposite of what the displays show.
    void requestDisplay(std::optional<bool> asleep, std::function<bool()> isAuthorized);
    void startDisplayWorker();
    // Clears the pending request when it is still the one the worker just finished with.
    void dropRequest(const base::Uuid& generation, const base::Uuid& requestId);
    void logFailure(std::string_view action, const AppleTVSystemActionError& error) const;

    static AppleTVSystemActions* lock(const Weak& weak);
    static base::Awaitable<void> runDisplayRequests(Weak weak,
                                                    std::shared_ptr<AppleTVSystemActionDriving> driver,
                                                    base::ControlTimeSource* clock, base::Uuid generation);
    static base::Awaitable<AppleTVSystemActionResult> confirm(
        Weak weak, std::shared_ptr<AppleTVSystemActionDriving> driver, base::ControlTimeSource* clock,
        base::Uuid generation, bool asleep);

    base::Logger logger_{std::string(logSubsystem), std::string(logCategory)};
    base::ControlTimeSource& timeSource_;
    SystemAudioKeyEvents& audioKeys_;
    std::shared_ptr<AppleTVSystemActionDriving> driver_;
    double confirmationTimeout_;
    std::unordered_map<base::Uuid, base::Task> desktopTasks_;
    std::optional<DisplayRequest> desiredDisplay_;
    std::optional<Worker> displayTask_;
    // The last worker ever started, kept after it ends so that the next one waits for it.
    std::optional<Worker> displayTail_;
    base::Uuid generation_ = base::Uuid::random();
    std::shared_ptr<AppleTVSystemActions*> self_ = std::make_shared<AppleTVSystemActions*>(this);
};

}  // namespace orvanta

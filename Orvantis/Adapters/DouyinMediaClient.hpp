#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Base/BackgroundQueue.hpp"
#include "Base/MainLoop.hpp"
#include "Orvantis/Adapters/DouyinAccessibilityWorker.hpp"
#include "Orvantis/Adapters/YoukuControlResult.hpp"
#include "Orvantis/Wire/MediaAction.hpp"
#include "Orvantis/Wire/MediaSnapshot.hpp"
#include "Platform/DesktopApplications.hpp"

namespace orvanta {

// Shows and drives the short-video player as a media source. Lives on the main loop; all its
// accessibility work runs on its worker, one job at a time, and every answer comes back on the
// main loop.
class DouyinMediaClient {
public:
    // `queue` runs the worker's jobs (one thread of its own in the application); it is drained
    // before the worker goes away.
    DouyinMediaClient(base::MainLoop& loop, std::unique_ptr<base::BackgroundQueue> queue,
                      std::unique_ptr<DouyinAccessibilityWorker> worker);
    ~DouyinMediaClient();
    DouyinMediaClient(const DouyinMediaClient&) = delete;
    DouyinMediaClient& operator=(const DouyinMediaClient&) = delete;

    // None only without an application; every problem is the inspection's issue.
    void inspect(const std::optional<platform::RunningApplication>& application, double budget,
                 std::function<void(std::optional<DouyinPlaybackInspection>)> completion);
    // The caller found the client idle and set `busy`; it is cleared just before the completion,
    // which is called exactly once. `enabled` is asked on the main loop before each validation.
    void control(MediaAction action, const DouyinMediaTarget& target, std::function<bool()> enabled,
                 std::function<void(YoukuControlResult)> completion);

    bool busy = false;

private:
    base::MainLoop& loop_;
    std::shared_ptr<DouyinAccessibilityWorker> worker_;
    // Declared last, so that its jobs end before the worker they use.
    std::unique_ptr<base::BackgroundQueue> queue_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Changes only the player's own source: its kind, state, offered controls and why it cannot be
// controlled.
void applyDouyinInspection(MediaSource& source, const DouyinPlaybackInspection& inspection);
MediaSnapshot applyingDouyinInspection(MediaSnapshot snapshot, const std::string& sourceID,
                                       const DouyinPlaybackInspection& inspection);

}  // namespace orvanta

#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Base/BackgroundQueue.hpp"
#include "Base/MainLoop.hpp"
#include "Orvantis/Adapters/SystemYoukuAXAccess.hpp"
#include "Orvantis/Adapters/YoukuAccessibilityClient.hpp"
#include "Orvantis/Adapters/YoukuAccessibilityNavigator.hpp"

namespace orvanta {

// Reads and drives the video player's page through the accessibility tree. Lives on the main
// loop; every read, press and key runs on its worker, one request at a time, and every answer
// comes back on the main loop. A request that finds another running is answered at once.
class SystemYoukuAccessibilityClient final : public YoukuAccessibilityClient {
public:
    // `queue` runs the worker's jobs (one thread of its own in the application); it is drained
    // before the client goes away.
    SystemYoukuAccessibilityClient(base::MainLoop& loop, std::unique_ptr<base::BackgroundQueue> queue,
                                   DouyinDesktop desktop,
                                   std::string videoHost = std::string(youkuDefaultVideoHost),
                                   YoukuAXTimeLimits limits = {});
    ~SystemYoukuAccessibilityClient() override;

    void inspect(const platform::RunningApplication& application,
                 std::function<void(YoukuWindowInfo)> completion) override;
    void control(const platform::RunningApplication& application,
                 const std::optional<std::string>& expectedTitle, YoukuAXAction action,
                 std::function<bool()> isAllowed,
                 std::function<void(YoukuControlResult)> completion) override;

    bool busy() const { return busy_; }

    // "pid:launch:actions:issue:navigationIssue:toggleIssue" of one inspection.
    static std::string capabilitySignature(const YoukuAXTarget& target, const YoukuAXInspection& inspection);

private:
    struct Worker;

    void logCapabilities(const YoukuAXTarget& target, const YoukuAXInspection& inspection);

    base::MainLoop& loop_;
    std::shared_ptr<Worker> worker_;
    bool busy_ = false;
    std::optional<std::string> lastInspectionSignature_{};
    // Declared last, so that its jobs end before the worker they use.
    std::unique_ptr<base::BackgroundQueue> queue_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvanta

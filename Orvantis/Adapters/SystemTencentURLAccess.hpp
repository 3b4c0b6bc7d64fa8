#pragma once

#include <memory>

#include "Base/MainLoop.hpp"
#include "Orvantis/Adapters/TencentURLAccess.hpp"
#include "Orvantis/Core/BackgroundQueue.hpp"
#include "Platform/ApplicationUrlDelivery.hpp"
#include "Platform/DesktopApplications.hpp"

namespace orvanta {

// The video player as the desktop shows it: the running processes of its desktop entry, each
// resolved into a target from the entry (its "qqlive" scheme handler, version and build), and
// URLs handed to exactly the running copy. The listing and resolving read the session bus and
// /proc briefly on the main loop; the open runs on the background queue.
class SystemTencentURLAccess final : public TencentURLAccess {
public:
    SystemTencentURLAccess(base::MainLoop& loop, platform::DesktopApplications& applications,
                           platform::ApplicationUrlDelivery& delivery,
                           std::shared_ptr<BackgroundQueue> queue);
    ~SystemTencentURLAccess() override;

    std::vector<std::int32_t> runningProcessIDs() override;
    std::optional<TencentMediaTarget> target(std::int32_t pid) override;
    std::optional<TencentMediaTarget> resolve(const platform::RunningApplication& application) override;
    void open(const std::string& url, const TencentMediaTarget& target,
              std::function<void(TencentURLReply)> completion) override;

private:
    std::optional<std::filesystem::path> entry();

    base::MainLoop& loop_;
    platform::DesktopApplications& applications_;
    platform::ApplicationUrlDelivery& delivery_;
    std::shared_ptr<BackgroundQueue> queue_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvanta

#pragma once

#include <memory>

#include "Base/BackgroundQueue.hpp"
#include "Base/MainLoop.hpp"
#include "Orvantis/Adapters/TencentURLAccess.hpp"
#include "Platform/ApplicationUrlDelivery.hpp"
#include "Platform/DesktopApplications.hpp"

namespace orvanta {

// The video player as the desktop shows it: the running processes of its desktop entry, each
// resolved into a target from the entry (its "qqlive" scheme handler, version and build), and
// URLs handed to exactly the running copy. The listing reads the session bus and scans /proc: the
// checks and the open run on the background queue; the synchronous calls are for callers that
// may block.
class SystemTencentURLAccess final : public TencentURLAccess {
public:
    SystemTencentURLAccess(base::MainLoop& loop, platform::DesktopApplications& applications,
                           platform::ApplicationUrlDelivery& delivery,
                           std::shared_ptr<base::BackgroundQueue> queue);
    ~SystemTencentURLAccess() override;

    std::vector<std::int32_t> runningProcessIDs() override;
    std::optional<TencentMediaTarget> target(std::int32_t pid) override;
    std::optional<TencentMediaTarget> resolve(const platform::RunningApplication& application) override;
    void checkTarget(std::int32_t pid, std::function<void(TencentTargetCheck)> completion) override;
    void open(const std::string& url, const TencentMediaTarget& target,
              std::shared_ptr<TencentURLHandover> handover,
              std::function<void(TencentURLReply)> completion) override;

private:
    // The readings, on whichever thread calls them; the applications and the delivery outlive
    // this access, so the background queue reaches them without it.
    struct Desktop {
        platform::DesktopApplications& applications;
        platform::ApplicationUrlDelivery& delivery;

        std::optional<std::filesystem::path> entry() const;
        std::vector<std::int32_t> running() const;
        std::optional<TencentMediaTarget> target(std::int32_t pid) const;
        std::optional<TencentMediaTarget> resolve(const platform::RunningApplication& application) const;
    };
    Desktop desktop() const { return {applications_, delivery_}; }

    base::MainLoop& loop_;
    platform::DesktopApplications& applications_;
    platform::ApplicationUrlDelivery& delivery_;
    std::shared_ptr<base::BackgroundQueue> queue_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvanta

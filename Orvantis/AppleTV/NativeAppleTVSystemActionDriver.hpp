#pragma once

#include <memory>
#include <optional>

#include "Base/MainLoop.hpp"
#include "Base/Published.hpp"
#include "Orvantis/AppleTV/AppleTVSystemActionDriving.hpp"
#include "Platform/DesktopScreen.hpp"

namespace orvanta {

// The remote's display and desktop actions on this desktop's screen. The display counts as
// asleep when it is powered down; where its power cannot be read, the screen saver's last
// reported blanking stands in (none until it has reported once). Confined to the main loop.
class NativeAppleTVSystemActionDriver final : public AppleTVSystemActionDriving {
public:
    NativeAppleTVSystemActionDriver(base::MainLoop& loop, std::shared_ptr<platform::DesktopScreen> screen);

    std::optional<bool> displayAsleep() override;
    base::Awaitable<std::optional<bool>> readDisplayAsleep() override;
    base::Awaitable<AppleTVSystemActionResult> sleepDisplay() override;
    base::Awaitable<AppleTVSystemActionResult> wakeDisplay() override;
    base::Awaitable<AppleTVSystemActionResult> showDesktop() override;

private:
    using Request = void (platform::DesktopScreen::*)(boost::asio::any_io_executor,
                                                      platform::DesktopScreen::Completion);
    base::Awaitable<AppleTVSystemActionResult> perform(Request request);

    base::MainLoop& loop_;
    std::shared_ptr<platform::DesktopScreen> screen_;
    std::shared_ptr<std::optional<bool>> notifiedDisplayAsleep_ = std::make_shared<std::optional<bool>>();
    base::Subscription blanking_;
};

}  // namespace orvanta

#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "Base/ControlTimeSource.hpp"
#include "Orvantis/AppleTV/AppleTVSystemActionDriving.hpp"

namespace fakes {

// A display that follows sleep and wake after `applyTime` (unless told not to), and a desktop
// that shows after `applyTime`. A cancelled operation still takes `windDownTime` to end, as a
// tool that is being stopped does.
class ScriptedSystemActionDriver final : public orvanta::AppleTVSystemActionDriving {
public:
    using Result = orvanta::AppleTVSystemActionResult;

    explicit ScriptedSystemActionDriver(base::ControlTimeSource& clock) : clock_(clock) {}

    std::optional<bool> asleep = false;
    bool displayFollows = true;
    double applyTime = 0.1;
    double windDownTime = 0;
    Result outcome{};
    Result desktopOutcome{};

    // "sleep", "wake", "desktop" as each call begins, "...:cancelled" when one is called off.
    std::vector<std::string> calls;
    std::vector<double> callTimes;
    // When the display's state was read afresh.
    std::vector<double> readTimes;
    int running = 0;
    int mostRunning = 0;

    std::optional<bool> displayAsleep() override { return asleep; }
    base::Awaitable<std::optional<bool>> readDisplayAsleep() override {
        readTimes.push_back(clock_.uptime());
        co_return asleep;
    }
    base::Awaitable<Result> sleepDisplay() override { return act("sleep", true); }
    base::Awaitable<Result> wakeDisplay() override { return act("wake", false); }
    base::Awaitable<Result> showDesktop() override { return act("desktop", std::nullopt); }

private:
    base::Awaitable<Result> act(std::string name, std::optional<bool> target) {
        calls.push_back(name);
        callTimes.push_back(clock_.uptime());
        mostRunning = std::max(mostRunning, ++running);
        const bool finished = co_await clock_.sleep(applyTime);
        if (!finished) {
            calls.push_back(name + ":cancelled");
            // Ending takes a while and cannot itself be called off.
            co_await base::asyncSleepUntil(
                clock_.loop(), clock_.uptime() + windDownTime,
                boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(),
                                                    boost::asio::as_tuple(boost::asio::use_awaitable)));
            --running;
            co_return std::unexpected(orvanta::AppleTVSystemActionError::cancelled());
        }
        --running;
        const auto result = target ? outcome : desktopOutcome;
        if (result && target && displayFollows) asleep = *target;
        co_return result;
    }

    base::ControlTimeSource& clock_;
};

}  // namespace fakes

#pragma once

#include <optional>

#include "Platform/DisplaySessionMonitor.hpp"
#include "Platform/ObserverList.hpp"

namespace platform {

// A session the test scripts: `announce` is a change the system reports, `setState` what a read
// of the session finds.
class SimulatedDisplaySessionMonitor final : public DisplaySessionMonitor {
public:
    base::Subscription observe(boost::asio::any_io_executor executor, Observer observer) override {
        return observers_.add(std::move(executor), std::move(observer));
    }
    std::optional<DisplaySessionState> currentState() const override { return state_; }

    void setState(std::optional<DisplaySessionState> state) { state_ = state; }
    void announce(DisplaySessionField field, bool value) { observers_.report(field, value); }

private:
    ObserverList<DisplaySessionField, bool> observers_;
    std::optional<DisplaySessionState> state_ = DisplaySessionState{.sessionIsActive = true};
};

}  // namespace platform

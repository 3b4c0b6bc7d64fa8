#pragma once

#include <functional>
#include <memory>

#include "Base/ControlTimeSource.hpp"
#include "Base/Task.hpp"

namespace orvanta {

// After a successful pairing bootstrap the server has said everything it will say on the
// connection; it only waits, for a bounded time, for the phone to hang up.
class BootstrapTerminalDrain : public std::enable_shared_from_this<BootstrapTerminalDrain> {
public:
    enum class State { receiving, draining, finished };

    static constexpr double timeoutSeconds = 3;

    explicit BootstrapTerminalDrain(base::ControlTimeSource& timeSource) : timeSource_(timeSource) {}
    ~BootstrapTerminalDrain() { timeoutTask_.cancel(); }
    BootstrapTerminalDrain(const BootstrapTerminalDrain&) = delete;
    BootstrapTerminalDrain& operator=(const BootstrapTerminalDrain&) = delete;

    // Starts draining with a deadline that runs `onTimeout`; false (and nothing changes) unless
    // the drain was still receiving.
    bool begin(std::function<void()> onTimeout);
    void finish();

    State state() const { return state_; }
    bool hasTimeoutTask() const { return static_cast<bool>(timeoutTask_); }

    // Set once the provisioned phone has been reported, so it is reported at most once.
    bool didNotifyProvisioningSuccess = false;

private:
    base::ControlTimeSource& timeSource_;
    State state_ = State::receiving;
    base::Task timeoutTask_;
};

}  // namespace orvanta

#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "Base/ActivityTimer.hpp"
#include "Base/Uuid.hpp"

namespace orvanta {

// Gives each listed picker device a deadline and reports the devices not heard again before it.
// One timer, always armed for the earliest deadline, serves every device.
class BluetoothDiscoveryExpiry {
public:
    BluetoothDiscoveryExpiry(base::ControlTimeSource& clock,
                             std::function<void(std::vector<base::Uuid>)> expired)
        : clock_(clock), timer_(clock), expired_(std::move(expired)) {}

    // The device was heard: it expires `delay` seconds from now unless heard again.
    void schedule(const base::Uuid& id, double delay);
    void expireDue();
    void reset();

    std::optional<double> scheduledDeadline() const { return scheduledDeadline_; }

private:
    void rescheduleTimer();

    base::ControlTimeSource& clock_;
    base::ActivityTimer timer_;
    std::map<base::Uuid, double> deadlines_;
    std::optional<double> scheduledDeadline_;
    std::function<void(std::vector<base::Uuid>)> expired_;
};

}  // namespace orvanta

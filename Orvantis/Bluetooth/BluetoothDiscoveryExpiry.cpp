/*
 * Keeps a deadline per device and one timer for the earliest. When it fires, expireDue removes
 * what is due, re-arms for the rest and reports the removed devices together.
 */
#include "Orvantis/Bluetooth/BluetoothDiscoveryExpiry.hpp"

#include <algorithm>

namespace orvanta {

void BluetoothDiscoveryExpiry::schedule(const base::Uuid& id, double delay) {
    const double deadline = clock_.uptime() + std::max(0.0, delay);
    deadlines_[id] = deadline;
    // A deadline pushed later leaves the timer where it is: the fire finds nothing due and
    // re-arms for what is then the earliest deadline.
    if (!scheduledDeadline_ || *scheduledDeadline_ > deadline) rescheduleTimer();
}

void BluetoothDiscoveryExpiry::rescheduleTimer() {
    if (deadlines_.empty()) {
        scheduledDeadline_.reset();
        timer_.cancel();
        return;
    }
    // The map is ordered by device, not by deadline, so the earliest has to be searched for.
    const double earliest =
        std::min_element(deadlines_.begin(), deadlines_.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->second;
    scheduledDeadline_ = earliest;
    timer_.schedule(std::max(0.0, earliest - clock_.uptime()), [this] { expireDue(); });
}

void BluetoothDiscoveryExpiry::expireDue() {
    scheduledDeadline_.reset();
    const double now = clock_.uptime();
    std::vector<base::Uuid> due;
    for (auto entry = deadlines_.begin(); entry != deadlines_.end();) {
        // A deadline equal to now counts as due. If the timer was armed for 10 and the device was
        // since moved to 15, nothing is due at 10 and the timer is re-armed for 5 more seconds.
        if (entry->second <= now) {
            due.push_back(entry->first);
            entry = deadlines_.erase(entry);
        } else {
            ++entry;
        }
    }
    // Re-arms before reporting, so the callback can call schedule or reset on settled state.
    rescheduleTimer();
    if (!due.empty()) expired_(std::move(due));
}

void BluetoothDiscoveryExpiry::reset() {
    deadlines_.clear();
    scheduledDeadline_.reset();
    timer_.cancel();
}

}  // namespace orvanta

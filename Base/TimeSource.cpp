/*
 * Reads the three system clocks, or keeps three hand-moved numbers in their place. The system
 * source holds no state, so one shared instance is enough.
 */
#include "Base/TimeSource.hpp"

#include <ctime>

namespace base {
namespace {

double readClock(clockid_t id) {
    timespec ts{};
    ::clock_gettime(id, &ts);
    // 12 s and 500000000 ns give 12.5.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

double SystemTimeSource::uptime() const {
    return readClock(CLOCK_MONOTONIC);
}
double SystemTimeSource::continuous() const {
    return readClock(CLOCK_BOOTTIME);
}
double SystemTimeSource::wall() const {
    return readClock(CLOCK_REALTIME);
}

std::shared_ptr<SystemTimeSource> SystemTimeSource::shared() {
    static const auto instance = std::make_shared<SystemTimeSource>();
    return instance;
}

VirtualTimeSource::VirtualTimeSource(double uptime, double continuous, double wall)
    : uptime_(uptime), continuous_(continuous), wall_(wall) {}

void VirtualTimeSource::advanceAwake(double seconds) {
    uptime_ += seconds;
    continuous_ += seconds;
    wall_ += seconds;
}

// Uptime is left alone, so no timer comes due: after 60 from 1000, continuous reads 1060 and
// uptime still 1000.
void VirtualTimeSource::advanceAsleep(double seconds) {
    continuous_ += seconds;
    wall_ += seconds;
}

}  // namespace base

/*
 * Serves the service clocks and sleeps from the main loop's own time, and draws random jitter
 * independently of it.
 */
#include "Base/ControlTimeSource.hpp"

#include <cstdint>
#include <random>

namespace base {

// The origin is read once here, so monotonicTime() counts from construction.
SystemControlTimeSource::SystemControlTimeSource(MainLoop& loop)
    : loop_(loop), continuousOrigin_(loop.time().continuous()) {}

double SystemControlTimeSource::monotonicTime() const {
    return loop_.time().continuous() - continuousOrigin_;
}

double SystemControlTimeSource::uptime() const {
    return loop_.time().uptime();
}

double SystemControlTimeSource::wallTime() const {
    return loop_.time().wall();
}

Awaitable<bool> SystemControlTimeSource::sleep(double seconds) {
    return sleepFor(loop_, seconds);
}

double SystemControlJitterSource::uniform(double lower, double upper) {
    // One device per thread, so concurrent draws share no state.
    static thread_local std::random_device device;
    // 53 random bits over [0, 2^53] inclusive, so both ends of the range can be drawn.
    const std::uint64_t bits = (static_cast<std::uint64_t>(device()) << 32 | device()) % ((1ULL << 53) + 1);
    const double unit = static_cast<double>(bits) / static_cast<double>(1ULL << 53);
    // For the range 2 to 4, a unit of 0.5 gives 3.
    return lower + (upper - lower) * unit;
}

}  // namespace base

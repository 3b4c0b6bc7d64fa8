#pragma once

#include <memory>

namespace base {

// The three clocks of the system, in seconds as 64-bit floats:
// - uptime: time awake since boot (CLOCK_MONOTONIC); stands still while the machine sleeps.
//   Every timer runs on it.
// - continuous: time since boot including sleep (CLOCK_BOOTTIME).
// - wall: seconds since 1970-01-01 UTC (CLOCK_REALTIME).
class TimeSource {
public:
    virtual ~TimeSource() = default;
    virtual double uptime() const = 0;
    virtual double continuous() const = 0;
    virtual double wall() const = 0;
};

class SystemTimeSource final : public TimeSource {
public:
    double uptime() const override;
    double continuous() const override;
    double wall() const override;

    static std::shared_ptr<SystemTimeSource> shared();
};

// Time that moves only when a test moves it. The main loop in virtual mode drives `advance`.
class VirtualTimeSource final : public TimeSource {
public:
    explicit VirtualTimeSource(double uptime = 1000.0, double continuous = 1000.0, double wall = 1.8e9);

    double uptime() const override { return uptime_; }
    double continuous() const override { return continuous_; }
    double wall() const override { return wall_; }

    // All three clocks move together, as while the machine is awake.
    void advanceAwake(double seconds);
    // Continuous and wall time move while uptime stands still, as during system sleep.
    void advanceAsleep(double seconds);
    void setWall(double wall) { wall_ = wall; }

private:
    double uptime_;
    double continuous_;
    double wall_;
};

}  // namespace base

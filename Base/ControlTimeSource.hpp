#pragma once

#include "Base/MainLoop.hpp"
#include "Base/Task.hpp"

namespace base {

// The time source services take: the continuous clock since the source's origin ("monotonic
// time", which keeps counting while the machine sleeps), system uptime, wall time and a sleep.
class ControlTimeSource {
public:
    virtual ~ControlTimeSource() = default;
    virtual double monotonicTime() const = 0;
    virtual double uptime() const = 0;
    virtual double wallTime() const = 0;
    // Sleeps on system uptime; false when cancelled.
    virtual Awaitable<bool> sleep(double seconds) = 0;
    // The loop on which the source's owners run.
    virtual MainLoop& loop() const = 0;
};

class SystemControlTimeSource final : public ControlTimeSource {
public:
    explicit SystemControlTimeSource(MainLoop& loop);

    double monotonicTime() const override;
    double uptime() const override;
    double wallTime() const override;
    Awaitable<bool> sleep(double seconds) override;
    MainLoop& loop() const override { return loop_; }

    double continuousOrigin() const { return continuousOrigin_; }

private:
    MainLoop& loop_;
    double continuousOrigin_;
};

// One uniformly distributed draw in the closed range [lower, upper].
class ControlJitterSource {
public:
    virtual ~ControlJitterSource() = default;
    virtual double uniform(double lower, double upper) = 0;
};

// Draws from the system random generator.
class SystemControlJitterSource final : public ControlJitterSource {
public:
    double uniform(double lower, double upper) override;
};

}  // namespace base

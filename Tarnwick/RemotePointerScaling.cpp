/*
 * Scales a pointer delta by a gain that grows with its length and levels off at 4.575 from 15
 * units on.
 */
#include "Tarnwick/RemotePointerScaling.hpp"

#include <algorithm>
#include <cmath>

namespace tarnwick::RemotePointerScaling {

std::pair<double, double> pointerGain(double dx, double dy) {
    constexpr double largestDelta = 1000;
    if (!std::isfinite(dx) || !std::isfinite(dy) || std::abs(dx) > largestDelta ||
        std::abs(dy) > largestDelta) {
        return {0, 0};
    }
    const double distance = std::hypot(dx, dy);
    double gain = 0;
    if (distance < 1.5) {
        gain = 1.15;
    } else if (distance < 5) {
        gain = (distance - 1.5) * 0.35 + 1.15;
    } else {
        // Starts at 2.375, where the middle segment ends, so the curve has no jump: (3, 4) has
        // length 5 and becomes (5.7, 7.6).
        gain = std::min(distance - 5, 10.0) * 0.22 + 2.375;
    }
    return {gain * dx * 0.8, gain * dy * 0.8};
}

}  // namespace tarnwick::RemotePointerScaling

#pragma once

#include <utility>

namespace tarnwick {

// The gain curve that turns trackpad deltas from the phone into pointer motion: slow strokes stay
// precise, fast ones cover the screen.
namespace RemotePointerScaling {

// (0, 0) for a non-finite delta or one above 1000 units on either axis.
std::pair<double, double> pointerGain(double dx, double dy);

}  // namespace RemotePointerScaling

}  // namespace tarnwick

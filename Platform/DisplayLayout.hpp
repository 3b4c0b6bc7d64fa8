#pragma once

#include <vector>

#include "Platform/ScreenGeometry.hpp"

namespace platform {

// The desktop's monitors and how fast they refresh. Answers from what it last learnt, so that
// reading it never waits on the display server.
class DisplayLayout {
public:
    virtual ~DisplayLayout() = default;
    // The active monitors' areas in global coordinates; empty without a display.
    virtual std::vector<ScreenRect> activeDisplayBounds() const = 0;
    // The refresh rate in frames per second of the monitor holding `point` (else the first one);
    // 0 when unknown.
    virtual double refreshRate(ScreenPoint point) const = 0;
};

}  // namespace platform

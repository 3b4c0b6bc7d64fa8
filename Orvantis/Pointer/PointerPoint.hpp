#pragma once

#include "Platform/ScreenGeometry.hpp"

namespace orvanta {

// A position in global display coordinates (points), or an accumulated scroll offset (pixels).
using PointerPoint = platform::ScreenPoint;

}  // namespace orvanta

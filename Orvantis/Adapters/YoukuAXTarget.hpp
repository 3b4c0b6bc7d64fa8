#pragma once

#include "Orvantis/Adapters/MediaProcessTarget.hpp"
#include "Orvantis/Adapters/YoukuAccessibilityClient.hpp"

namespace orvanta {

// One run of the video player's process.
using YoukuAXTarget = MediaProcessTarget<youkuBundleIdentifier>;

}  // namespace orvanta

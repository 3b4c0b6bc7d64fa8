#pragma once

#include "Orvantis/Adapters/DouyinAXIssue.hpp"
#include "Orvantis/Adapters/MediaProcessTarget.hpp"

namespace orvanta {

// The one process of the short-video player that an operation works on.
using DouyinMediaTarget = MediaProcessTarget<douyinBundleIdentifier>;

}  // namespace orvanta

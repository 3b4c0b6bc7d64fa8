#pragma once

// The queue lives in Base/ now; the command path still names it from here until its own change
// lands, then this header goes.
#include "Base/BackgroundQueue.hpp"

namespace orvanta {

using base::askOnMainLoop;
using base::BackgroundQueue;
using base::ThreadPoolQueue;

}  // namespace orvanta

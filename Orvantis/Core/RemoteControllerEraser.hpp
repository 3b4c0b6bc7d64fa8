#pragma once

#include "Base/Task.hpp"

namespace orvanta {

// Forgets every phone paired as a TV remote.
class RemoteControllerEraser {
public:
    virtual ~RemoteControllerEraser() = default;
    // Runs on the main loop; true when nothing failed and no controller is left.
    virtual base::Awaitable<bool> clearAllControllers() = 0;
};

}  // namespace orvanta

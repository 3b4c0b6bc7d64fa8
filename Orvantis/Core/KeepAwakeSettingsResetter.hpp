#pragma once

#include "Base/Task.hpp"

namespace orvanta {

// Returns keep-awake to its factory settings (and gives up the closed-lid helper when needed).
class KeepAwakeSettingsResetter {
public:
    virtual ~KeepAwakeSettingsResetter() = default;
    // Runs on the main loop; true when the reset succeeded.
    virtual base::Awaitable<bool> resetUserSettings() = 0;
};

}  // namespace orvanta

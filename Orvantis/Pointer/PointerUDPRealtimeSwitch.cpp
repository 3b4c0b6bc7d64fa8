/*
 * Answers whether the UDP motion channel is on by handing its variable name and settings key to
 * the shared pointer feature check.
 */
#include "Orvantis/Pointer/PointerUDPRealtimeSwitch.hpp"

#include "Orvantis/Pointer/PointerFeatureSwitch.hpp"

namespace orvanta {

bool isPointerUDPRealtimeEnabled(const platform::Environment& environment,
                                 const platform::UserDefaults& defaults) {
    return isPointerFeatureEnabled(environment, defaults, pointerUDPRealtimeEnvironmentVariable,
                                   pointerUDPRealtimeDefaultsKey);
}

}  // namespace orvanta

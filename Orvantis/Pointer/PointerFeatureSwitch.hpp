#pragma once

#include <string_view>

#include "Platform/Environment.hpp"
#include "Platform/UserDefaults.hpp"

namespace orvanta {

// The rule of every pointer feature switch: the environment variable wins ("1", "true" or "yes"
// in any case turn it on, any other value off); without it the stored setting decides; with
// neither the feature is on.
bool isPointerFeatureEnabled(const platform::Environment& environment, const platform::UserDefaults& defaults,
                             std::string_view environmentVariable, std::string_view defaultsKey);

inline constexpr std::string_view pointerDisplayInterpolationEnvironmentVariable =
    "POINTER_DISPLAY_INTERPOLATION";
inline constexpr std::string_view pointerDisplayInterpolationDefaultsKey =
    "pointer.displayInterpolation.enabled";

// Whether paced motion follows the interpolation timeline; read once when the sink is built.
inline bool isPointerDisplayInterpolationEnabled(const platform::Environment& environment,
                                                 const platform::UserDefaults& defaults) {
    return isPointerFeatureEnabled(environment, defaults, pointerDisplayInterpolationEnvironmentVariable,
                                   pointerDisplayInterpolationDefaultsKey);
}

}  // namespace orvanta

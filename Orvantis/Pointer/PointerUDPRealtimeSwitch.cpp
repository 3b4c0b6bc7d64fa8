#include "Orvantis/Pointer/PointerUDPRealtimeSwitch.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace orvanta {

bool isPointerUDPRealtimeEnabled(const platform::Environment& environment,
                                 const platform::UserDefaults& defaults) {
    if (auto value = environment.get(pointerUDPRealtimeEnvironmentVariable)) {
        std::string lowered = std::move(*value);
        std::ranges::transform(lowered, lowered.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return lowered == "1" || lowered == "true" || lowered == "yes";
    }
    if (!defaults.object(pointerUDPRealtimeDefaultsKey)) return true;
    return defaults.boolean(pointerUDPRealtimeDefaultsKey);
}

}  // namespace orvanta

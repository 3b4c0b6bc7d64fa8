#include "Orvantis/Pointer/PointerUDPRealtimeSwitch.hpp"

#include <string>

#include "Base/AsciiText.hpp"

namespace orvanta {

bool isPointerUDPRealtimeEnabled(const platform::Environment& environment,
                                 const platform::UserDefaults& defaults) {
    if (auto value = environment.get(pointerUDPRealtimeEnvironmentVariable)) {
        const std::string lowered = base::asciiLowercased(*value);
        return lowered == "1" || lowered == "true" || lowered == "yes";
    }
    if (!defaults.object(pointerUDPRealtimeDefaultsKey)) return true;
    return defaults.boolean(pointerUDPRealtimeDefaultsKey);
}

}  // namespace orvanta

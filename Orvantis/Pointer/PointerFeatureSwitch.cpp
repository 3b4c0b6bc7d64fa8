/*
 * Settles whether a pointer feature is on by asking the environment first and the stored settings
 * second.
 */
#include "Orvantis/Pointer/PointerFeatureSwitch.hpp"

#include <string>

#include "Base/AsciiText.hpp"

namespace orvanta {

bool isPointerFeatureEnabled(const platform::Environment& environment, const platform::UserDefaults& defaults,
                             std::string_view environmentVariable, std::string_view defaultsKey) {
    if (auto value = environment.get(environmentVariable)) {
        const std::string lowered = base::asciiLowercased(*value);
        return lowered == "1" || lowered == "true" || lowered == "yes";
    }
    // Presence is tested separately because a boolean alone can't tell a stored false from a
    // missing key.
    if (!defaults.object(defaultsKey)) return true;
    return defaults.boolean(defaultsKey);
}

}  // namespace orvanta

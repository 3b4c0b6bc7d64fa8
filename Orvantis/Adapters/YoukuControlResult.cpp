/*
 * Maps the platform's answer to a press onto a control outcome.
 */
#include "Orvantis/Adapters/YoukuControlResult.hpp"

namespace orvanta {

YoukuControlResult YoukuControlResult::fromPress(platform::AccessibilityError error, double sentAt,
                                                 std::string_view otherRejection) {
    switch (error) {
        // Success and cannotComplete keep the sending time; the refusals below carry date 0 and a
        // code.
        case platform::AccessibilityError::success: return sent(sentAt);
        case platform::AccessibilityError::cannotComplete: return uncertain(sentAt);
        case platform::AccessibilityError::apiDisabled:
            return rejected(std::string(accessibilityPermissionRejection));
        default: return rejected(std::string(otherRejection));
    }
}

}  // namespace orvanta

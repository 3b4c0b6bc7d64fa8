#pragma once

namespace platform {

// What one call into another application's accessibility tree answered. The numbers are the ones
// the adapters write in their log lines, so a log reads the same whatever bus carried the call.
enum class AccessibilityError : int {
    success = 0,
    failure = -25200,
    invalidElement = -25202,  // the element went away between two calls
    cannotComplete = -25204,  // the application did not answer in time
    attributeUnsupported = -25205,
    actionUnsupported = -25206,
    apiDisabled = -25211,  // the accessibility bus is off or cannot be reached
    noValue = -25212,
};

}  // namespace platform

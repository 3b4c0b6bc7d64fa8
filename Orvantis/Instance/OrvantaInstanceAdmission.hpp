#pragma once

namespace orvanta {

// The launch verdict. Only `primary` and `testOverride` may start the services.
enum class OrvantaInstanceAdmission {
    primary,           // this process holds the lock
    testOverride,      // the guard is bypassed for a test instance or test host
    duplicateProcess,  // another live copy is listed
    duplicateLock,     // another copy holds the lock
    lockUnavailable,   // the lock file could not be opened or locked for another reason: nothing
                       // is known about other copies, and the user must be told why we stop
};

// Whether the process has to end instead of starting its services.
constexpr bool mustTerminate(OrvantaInstanceAdmission admission) {
    return admission != OrvantaInstanceAdmission::primary &&
           admission != OrvantaInstanceAdmission::testOverride;
}

}  // namespace orvanta

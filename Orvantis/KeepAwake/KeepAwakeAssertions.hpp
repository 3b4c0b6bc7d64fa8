#pragma once

#include <functional>
#include <string>

namespace orvanta {

// One power assertion of this user's session (idle sleep or display sleep).
class KeepAwakeIdleSleepControlling {
public:
    virtual ~KeepAwakeIdleSleepControlling() = default;
    // Makes sure the assertion is held; false on failure.
    virtual bool acquire() = 0;
    // Gives up a live assertion; false on failure (the assertion is kept for a later retry).
    virtual bool release() = 0;
    virtual bool isHeld() = 0;
    // What the system answered when it last refused the assertion (for the log and the user);
    // empty when the last attempt was not refused.
    virtual std::string failureReason() const { return {}; }

    // Whether taking the assertion is a call to another process that may take a while: the owner
    // then takes it with `acquireInBackground`, so that the main loop goes on meanwhile.
    virtual bool acquiresInBackground() const { return false; }
    // Takes the assertion off the main loop; `completion` runs later on the main loop with what
    // `acquire` would have answered. A `release` meanwhile wins: the late assertion is given back.
    virtual void acquireInBackground(std::function<void(bool)> completion) { completion(acquire()); }
    // Gives the assertion up off the main loop, where taking it is done there too; `completion`
    // runs later on the main loop with what `release` would have answered.
    virtual void releaseInBackground(std::function<void(bool)> completion) { completion(release()); }
};

// Whether the console session is in a state in which holding the display awake makes sense.
struct KeepAwakeDisplayAvailability {
    bool sessionIsActive = true;
    bool screenIsLocked = false;
    bool screenSaverIsRunning = false;
    bool displaysAreAsleep = false;

    bool isClear() const {
        return sessionIsActive && !screenIsLocked && !screenSaverIsRunning && !displaysAreAsleep;
    }
    bool operator==(const KeepAwakeDisplayAvailability&) const = default;
};

class KeepAwakeDisplaySessionObserving {
public:
    virtual ~KeepAwakeDisplaySessionObserving() = default;
    // (Re)starts observation; `handler` runs on the main loop after every accepted change.
    virtual void observe(std::function<void()> handler) = 0;
    virtual void stop() = 0;
    // The state as last notified.
    virtual KeepAwakeDisplayAvailability notified() const = 0;
    // A fresh read of the session now.
    virtual KeepAwakeDisplayAvailability readAvailability() = 0;
};

}  // namespace orvanta

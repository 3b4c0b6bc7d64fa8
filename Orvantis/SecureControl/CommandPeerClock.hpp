#pragma once

namespace orvanta {

// The phone's clock as seen when its hello was accepted, so command timestamps are judged in the
// phone's own time base.
struct CommandPeerClock {
    double secondsAtHello = 0;         // phone wall clock, seconds since 1970
    double continuousTimeAtHello = 0;  // our monotonic time at that moment

    double estimatedPeerSeconds(double monotonicNow) const {
        return secondsAtHello + (monotonicNow - continuousTimeAtHello);
    }
};

}  // namespace orvanta

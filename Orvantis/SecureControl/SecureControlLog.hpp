#pragma once

#include "Base/Log.hpp"

namespace orvanta {

// The server's log category: the listener's troubles and one line per phone that pairs,
// connects, is refused or leaves. Names only, never a key.
inline const base::Logger& secureControlLog() {
    static const base::Logger instance("org.velmark.orvanta", "SecureControl");
    return instance;
}

}  // namespace orvanta

#pragma once

#include "Base/Uuid.hpp"

namespace orvanta {

// A media key a phone holds down (for fast-forward or rewind), as the application lets go of it.
class MediaKeyHoldReleasing {
public:
    virtual ~MediaKeyHoldReleasing() = default;

    // Lets go of the held key whoever holds it; nothing when no key is held.
    virtual void release() = 0;
    // Lets go only when that connection holds the key.
    virtual void releaseConnection(const base::Uuid& connectionID) = 0;
};

}  // namespace orvanta

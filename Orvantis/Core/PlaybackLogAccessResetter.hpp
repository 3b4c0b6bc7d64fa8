#pragma once

namespace orvanta {

// Forgets the folder grant for a player's own play log and sets whether reading it is wanted.
class PlaybackLogAccessResetter {
public:
    virtual ~PlaybackLogAccessResetter() = default;
    virtual void resetAccess(bool enabled) = 0;
};

}  // namespace orvanta

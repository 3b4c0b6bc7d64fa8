#pragma once

#include "Orvantis/Wire/MediaSource.hpp"

namespace orvanta {

// One application source in the snapshot builder's working list.
struct MediaCandidate {
    MediaSource source{};
    // The player has a current item to show (a player window title, or a title of the system
    // session's source).
    bool hasPlayerWindow = false;
    // The application is the one behind the system now-playing session.
    bool isSystemSource = false;
};

}  // namespace orvanta

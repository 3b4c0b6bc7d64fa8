#pragma once

namespace platform {

// The special keys of a keyboard's media and volume row.
enum class SystemKey { volumeUp, volumeDown, mute, rewind, fastForward };

enum class SystemKeyPhase { keyDown, keyRepeat, keyUp };

// Posts single phases of the special keys into the user's session, so a key can be held down
// across calls. Synchronous; safe from any thread.
class SystemKeyPosting {
public:
    virtual ~SystemKeyPosting() = default;

    // Whether the session takes synthetic key events at all right now.
    virtual bool canPostEvents() = 0;
    // False when nothing was posted.
    virtual bool post(SystemKey key, SystemKeyPhase phase) = 0;
};

}  // namespace platform

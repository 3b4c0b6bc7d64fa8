#pragma once

#include <mutex>
#include <string>

#include "Platform/KeyEvents.hpp"

struct _XDisplay;

namespace platform {

// Posts keys into the X session through the XTEST extension: named keys by their keysyms
// (volume keys included), characters by the keysym of their code point, with Shift where the
// keyboard mapping puts the character on its second level. A character without a key on the
// current mapping is typed through a spare key code mapped to it. The display is opened
// on first use; without a display or XTEST nothing is posted.
class XTestKeyEventPoster final : public KeyEventPosting {
public:
    // Empty: the session's $DISPLAY.
    explicit XTestKeyEventPoster(std::string displayName = {}) : displayName_(std::move(displayName)) {}
    ~XTestKeyEventPoster() override;
    XTestKeyEventPoster(const XTestKeyEventPoster&) = delete;
    XTestKeyEventPoster& operator=(const XTestKeyEventPoster&) = delete;

    bool canPostEvents() override;
    bool press(NamedKey key) override;
    bool type(std::string_view character) override;

private:
    // Opens the display when needed; false without one or without XTEST. Lock held.
    bool connect();
    bool tap(unsigned long keysym);

    std::mutex lock_;
    std::string displayName_;
    _XDisplay* display_ = nullptr;
};

}  // namespace platform

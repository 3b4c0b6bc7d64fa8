#pragma once

#include <mutex>
#include <string>

#include "Platform/KeyEvents.hpp"
#include "Platform/MediaKeyEvents.hpp"

struct _XDisplay;

namespace platform {

// Posts keys into the X session through the XTEST extension: named keys by their keysyms
// (volume keys included), characters by the keysym of their code point, with Shift where the
// keyboard mapping puts the character on its second level. A character without a key on the
// current mapping is typed through a spare key code mapped to it. The media row's keys go out
// phase by phase, so a key can stay down between calls; a repeat is a release and a press, as the
// server's own auto-repeat delivers it. The display is opened on first use; without a display or
// XTEST nothing is posted.
class XTestKeyEventPoster final : public KeyEventPosting, public SystemKeyPosting {
public:
    // Empty: the session's $DISPLAY.
    explicit XTestKeyEventPoster(std::string displayName = {}) : displayName_(std::move(displayName)) {}
    ~XTestKeyEventPoster() override;
    XTestKeyEventPoster(const XTestKeyEventPoster&) = delete;
    XTestKeyEventPoster& operator=(const XTestKeyEventPoster&) = delete;

    bool canPostEvents() override;
    bool press(NamedKey key) override;
    bool type(std::string_view character) override;
    bool post(SystemKey key, SystemKeyPhase phase) override;

private:
    // Opens the display when needed; false without one or without XTEST. Lock held.
    bool connect();
    bool tap(unsigned long keysym);
    // The key code that carries the symbol, borrowing a spare one when none does; 0 when none.
    unsigned char keycodeFor(unsigned long keysym);

    std::mutex lock_;
    std::string displayName_;
    _XDisplay* display_ = nullptr;
};

}  // namespace platform

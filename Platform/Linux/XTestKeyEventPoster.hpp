#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/KeyEvents.hpp"
#include "Platform/Linux/X11KeyboardLayout.hpp"
#include "Platform/MediaKeyEvents.hpp"

struct _XDisplay;

namespace platform {

// Posts keys into the X session through the XTEST extension: named keys by their keysyms
// (volume keys included), characters by the key and the Shift or AltGr that type them on the
// server's keyboard layout as it stands (the active group). A character without a key there is
// typed through a spare key code mapped to it; when none is left, nothing of the text is typed. The media
// row's keys go out phase by phase, so a key can stay down between calls; a repeat is a release and a press,
// as the server's own auto-repeat delivers it. The display is opened on first use; without a display or XTEST
// nothing is posted.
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
    bool tap(const LayoutKeystroke& stroke);
    // The key code that carries the symbol, borrowing a spare one when none does; 0 when none.
    unsigned char keycodeFor(unsigned long keysym);
    // A spare key code that carries only the symbol, mapped to it once and kept; 0 when none is left.
    unsigned char borrowedKeycodeFor(unsigned long keysym);

    std::mutex lock_;
    std::string displayName_;
    _XDisplay* display_ = nullptr;
    std::unique_ptr<X11KeyboardLayout> layout_;
    std::map<unsigned long, unsigned char> borrowed_;
};

}  // namespace platform

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/DisplayLayout.hpp"
#include "Platform/InputEventPoster.hpp"
#include "Platform/Linux/XPointerWatcher.hpp"

namespace platform {

// Posts input to an X session through the XTEST extension: absolute motion kept inside the
// monitors, buttons, pixel scrolling turned into wheel clicks (the rest carried to the next
// event) and trackpad shortcuts as the desktop's own key chords. Writes are flushed at once and
// never wait for a reply; the pointer's location comes from a watcher that keeps the last reading,
// so asking for it does not wait either, and a fresh reading is asked for and answered later.
// A button pressed where the pointer was last known is pressed where the pointer is, without
// moving it there: someone else may have moved it since. Without a display (or without XTEST)
// nothing can be posted.
class XTestInputEventPoster final : public InputEventPoster {
public:
    // Pixels of continuous scrolling that make one wheel click.
    static constexpr double pixelsPerWheelClick = 32;

    XTestInputEventPoster(std::optional<std::string> displayName, const DisplayLayout* layout);
    ~XTestInputEventPoster() override;
    XTestInputEventPoster(const XTestInputEventPoster&) = delete;
    XTestInputEventPoster& operator=(const XTestInputEventPoster&) = delete;

    bool canPost() const override { return display_ != nullptr; }
    bool post(const InputEvent& event) override;
    std::optional<ScreenPoint> pointerLocation() override { return pointer_.location(); }
    // Where the pointer is now, asked of the server; see `XPointerWatcher::read`.
    void readPointerLocation(XPointerWatcher::Answer answer) { pointer_.read(std::move(answer)); }
    const XPointerWatcher& pointerWatcher() const { return pointer_; }

private:
    bool postMouse(const MouseEvent& event);
    bool postScroll(const ScrollWheelEvent& event);
    bool postKey(const KeyEvent& event);
    bool pressKeysyms(const std::vector<unsigned long>& keysyms, bool down);
    bool moveTo(ScreenPoint point);
    void clickWheel(unsigned int button, int clicks);

    void* display_ = nullptr;  // Display*
    const DisplayLayout* layout_;
    XPointerWatcher pointer_;
    double scrollRestX_ = 0;
    double scrollRestY_ = 0;
};

}  // namespace platform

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
// never wait for a reply; the pointer's location comes from a watcher that keeps it, so asking
// for it does not wait either. Without a display (or without XTEST) nothing can be posted.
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

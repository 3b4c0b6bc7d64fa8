#pragma once

#include <optional>

#include "Platform/DisplayLayout.hpp"
#include "Platform/InputEventPoster.hpp"
#include "Platform/RemoteDesktopDevices.hpp"

namespace platform {

// Posts the pointer sink's events through the devices a Wayland desktop lends (the RemoteDesktop
// portal): the desktop takes relative motion only and never says where its pointer is, so a move
// goes out as the event's own delta, whole (the compositor stops the real pointer at the edges),
// and where the pointer is stays a guess: where the deltas lead from the middle of the first
// monitor, kept on the monitors. Buttons go out by their kernel codes where the pointer is;
// scrolling as smooth pixel deltas whose gesture ends with the finish flag; trackpad shortcuts as
// the desktop's key chords. Nothing is posted, and every post is false, until the user has
// allowed it; the first need asks.
class PortalInputEventPoster final : public InputEventPoster {
public:
    // `layout` may be null (no monitors known: nothing is clamped); both outlive this.
    PortalInputEventPoster(RemoteDesktopDevices& devices, const DisplayLayout* layout);

    bool canPost() const override;
    bool post(const InputEvent& event) override;
    std::optional<ScreenPoint> pointerLocation() override;
    bool movesRelatively() const override { return true; }

private:
    bool postMouse(const MouseEvent& event);
    bool postScroll(const ScrollWheelEvent& event);
    bool postKey(const KeyEvent& event);

    RemoteDesktopDevices& devices_;
    const DisplayLayout* layout_;
    std::optional<ScreenPoint> location_;
};

}  // namespace platform

#pragma once

#include <optional>

#include "Platform/DisplayLayout.hpp"
#include "Platform/InputEventPoster.hpp"
#include "Platform/RemoteDesktopDevices.hpp"

namespace platform {

// Posts the pointer sink's events through the devices a Wayland desktop lends (the RemoteDesktop
// portal): the desktop takes relative motion only, so the sink's absolute targets become moves
// from where this poster last put the pointer (the middle of the first monitor at first), kept on
// the monitors; buttons by their kernel codes; scrolling as smooth pixel deltas whose gesture ends
// with the finish flag; trackpad shortcuts as the desktop's key chords. Nothing is posted, and
// every post is false, until the user has allowed it; the first need asks.
class PortalInputEventPoster final : public InputEventPoster {
public:
    // `layout` may be null (no monitors known: nothing is clamped); both outlive this.
    PortalInputEventPoster(RemoteDesktopDevices& devices, const DisplayLayout* layout);

    bool canPost() const override;
    bool post(const InputEvent& event) override;
    std::optional<ScreenPoint> pointerLocation() override;

private:
    bool postMouse(const MouseEvent& event);
    bool postScroll(const ScrollWheelEvent& event);
    bool postKey(const KeyEvent& event);

    RemoteDesktopDevices& devices_;
    const DisplayLayout* layout_;
    std::optional<ScreenPoint> location_;
};

}  // namespace platform

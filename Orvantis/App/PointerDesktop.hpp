#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Base/ControlTimeSource.hpp"
#include "Base/MainLoop.hpp"
#include "Orvantis/Pointer/PointerController.hpp"
#include "Platform/Environment.hpp"
#include "Platform/InputEventPoster.hpp"
#include "Platform/Linux/XRandRDisplayLayout.hpp"
#include "Platform/RemoteDesktopDevices.hpp"
#include "Platform/UserDefaults.hpp"

namespace platform {
class XTestInputEventPoster;
}

namespace orvanta {

// The real desktop the remote pointer drives: the X session named by DISPLAY, its monitors and
// frame rate, and the settings that shape pacing; in a Wayland session the devices its desktop
// lends take the events instead of the X server (Xwayland's monitors still give the layout).
// Outlives the controller it makes.
class PointerDesktop {
public:
    // Frames per second for paced motion where the monitor reports none (Xvfb says 0 Hz).
    static constexpr std::string_view frameRateEnvironmentVariable = "POINTER_DISPLAY_FRAME_RATE";
    static constexpr std::string_view frameRateDefaultsKey = "pointer.displayFrameRate";

    PointerDesktop(base::MainLoop& loop, const platform::Environment& environment,
                   const platform::UserDefaults& defaults,
                   platform::RemoteDesktopDevices* waylandDevices = nullptr);

    std::unique_ptr<PointerController> makeController(base::ControlTimeSource& timeSource);

    platform::InputEventPoster& poster() { return *poster_; }
    const platform::XRandRDisplayLayout& displays() const { return *displays_; }
    double frameRateOverride() const { return frameRateOverride_; }
    bool usesDisplayInterpolation() const { return usesDisplayInterpolation_; }

private:
    std::unique_ptr<class PointerFrameDriving> makeFrameDriver();

    base::MainLoop& loop_;
    std::unique_ptr<platform::XRandRDisplayLayout> displays_;
    std::unique_ptr<platform::InputEventPoster> poster_;
    // The same poster when it is the X one, which can ask the server where the pointer is.
    platform::XTestInputEventPoster* xPoster_ = nullptr;
    double frameRateOverride_ = 0;
    bool usesDisplayInterpolation_ = true;
};

}  // namespace orvanta

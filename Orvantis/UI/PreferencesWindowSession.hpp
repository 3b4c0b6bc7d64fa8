#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Orvantis/UI/PreferencesWindowController.hpp"

namespace orvanta {

// The one preferences window at a time: a request reuses the open window or makes a new one,
// which opens on the tab and at the place the last one was closed (for the life of the process;
// nothing is written to disk).
class PreferencesWindowSession {
public:
    using MakeController = std::function<std::unique_ptr<PreferencesWindowController>(int tab)>;

    PreferencesWindowSession() = default;
    explicit PreferencesWindowSession(MakeController makeController)
        : makeController_(std::move(makeController)) {}

    // The services exist only after start-up; until a maker is given, showing does nothing.
    void setMakeController(MakeController makeController) { makeController_ = std::move(makeController); }

    void show(int tab, bool restoreLastTab);
    void controllerDidClose(PreferencesWindowController& controller, std::optional<WindowFrame> frame);

    bool hasVisibleWindow() const { return controller_ != nullptr; }
    PreferencesWindowController* controller() const { return controller_.get(); }
    int selectedTab() const { return selectedTab_; }
    const std::optional<WindowFrame>& frame() const { return frame_; }

private:
    struct Lifetime {};

    std::unique_ptr<PreferencesWindowController> controller_;
    // The closed window's controller, released when the next one is made.
    std::unique_ptr<PreferencesWindowController> retired_;
    int selectedTab_ = 0;
    std::optional<WindowFrame> frame_;
    MakeController makeController_;
    std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
};

}  // namespace orvanta

#include "Orvantis/UI/PreferencesWindowSession.hpp"

namespace orvanta {

void PreferencesWindowSession::show(int tab, bool restoreLastTab) {
    if (controller_) {
        // An open window keeps its tab when the last one is to be restored.
        if (!restoreLastTab) controller_->selectTab(tab);
        controller_->showWindow();
        return;
    }
    if (!makeController_) return;
    retired_.reset();
    controller_ = makeController_(restoreLastTab ? selectedTab_ : tab);
    if (!controller_) return;
    const std::weak_ptr<Lifetime> weak = lifetime_;
    controller_->onClose = [weak, this](PreferencesWindowController& closing,
                                        std::optional<WindowFrame> frame) {
        if (!weak.expired()) controllerDidClose(closing, frame);
    };
    // The shell checks the remembered place against the screens there are now.
    controller_->showWindow(frame_);
}

void PreferencesWindowSession::controllerDidClose(PreferencesWindowController& controller,
                                                  std::optional<WindowFrame> frame) {
    if (controller_.get() != &controller) return;
    selectedTab_ = controller.currentTab();
    frame_ = frame;
    // The controller is still unwinding its own close, so it is kept until the next window.
    retired_ = std::move(controller_);
}

}  // namespace orvanta

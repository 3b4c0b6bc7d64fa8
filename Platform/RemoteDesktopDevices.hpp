#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <string_view>

#include "Base/Published.hpp"

namespace platform {

// Where the user stands on letting this program drive the desktop's input, in a session where the
// desktop asks (a Wayland session's RemoteDesktop portal shows its own consent dialog).
enum class RemoteInputConsent {
    // The desktop offers no such consent (no portal, or one without remote desktop).
    unavailable,
    // Not asked yet in this run.
    notAsked,
    // The desktop's dialog is up.
    asking,
    allowed,
    refused,
    // The desktop ended the session it had allowed (the user stopped the sharing, the portal went,
    // or the desktop refused an event of it).
    ended,
};

// "unavailable", "notAsked", ... for the log.
std::string_view remoteInputConsentName(RemoteInputConsent consent);

// The virtual keyboard and pointer a desktop lends after the user consented, in the kernel's
// input-event codes (evdev: BTN_LEFT 272, KEY_ENTER 28). Every call returns at once: the events go
// out in order on a thread of the implementation's own. A post is false, and nothing is sent,
// while consent is anything but allowed. Safe from any thread.
class RemoteDesktopDevices {
public:
    using ConsentObserver = std::function<void(RemoteInputConsent)>;

    virtual ~RemoteDesktopDevices() = default;

    virtual RemoteInputConsent consent() const = 0;
    // Asks the desktop once in the program's life, when input is first needed, and once more after
    // the desktop ended a session (`ended`): otherwise nothing happens once the user was asked,
    // whatever the answer.
    virtual void askOnFirstNeed() = 0;
    // The user's own request ("Authorize"): asks again after a refusal or an ended session; nothing
    // happens while the dialog is up or consent stands.
    virtual void askAgain() = 0;

    // Relative motion in logical pixels.
    virtual bool pointerMotion(double dx, double dy) = 0;
    virtual bool pointerButton(int code, bool pressed) = 0;
    // Smooth scrolling in logical pixels (positive: down and right); `finish` ends the gesture.
    virtual bool pointerAxis(double dx, double dy, bool finish) = 0;
    virtual bool keyboardKeycode(int code, bool pressed) = 0;
    // A key by its X key symbol: the desktop finds the key, and the Shift or AltGr it needs, on the
    // layout it has active, and types nothing (answering success) where that layout has none.
    virtual bool keyboardKeysym(std::uint32_t keysym, bool pressed) = 0;

    // Whether input may go out now, for a need of it: the need asks first while nobody was asked,
    // or after the desktop ended the session (`askOnFirstNeed` decides whether that shows a dialog).
    bool allowsInputForNeed() {
        const auto now = consent();
        if (now == RemoteInputConsent::notAsked || now == RemoteInputConsent::ended) askOnFirstNeed();
        return consent() == RemoteInputConsent::allowed;
    }

    // Every change of consent, delivered on the executor until the subscription ends.
    [[nodiscard]] virtual base::Subscription observeConsent(boost::asio::any_io_executor executor,
                                                            ConsentObserver observer) = 0;
};

}  // namespace platform

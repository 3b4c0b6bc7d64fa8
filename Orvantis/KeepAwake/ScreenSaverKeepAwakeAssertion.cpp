#include "Orvantis/KeepAwake/ScreenSaverKeepAwakeAssertion.hpp"

namespace orvanta {

bool ScreenSaverKeepAwakeAssertion::isHeld() {
    return cookie_ && connection_ && connection_->grantingServiceIsPresent();
}

bool ScreenSaverKeepAwakeAssertion::acquire() {
    if (isHeld()) return true;
    // A cookie the service still knows is given back before a new one is taken.
    if (cookie_ && !release()) return false;
    if (!connection_) connection_ = platform::ScreenSaverConnection::open(busAddress_);
    if (!connection_) return false;
    auto cookie = connection_->inhibit(applicationName, reason);
    if (!cookie) {
        // Opened again on the next attempt, so a restarted session bus is reached.
        connection_.reset();
        return false;
    }
    cookie_ = *cookie;
    return isHeld();
}

bool ScreenSaverKeepAwakeAssertion::release() {
    if (!cookie_) return true;
    if (connection_ && connection_->uninhibit(*cookie_) == platform::ScreenSaverConnection::Release::failed) {
        // Kept, so the next attempt gives back the same inhibition.
        return false;
    }
    cookie_.reset();
    return true;
}

}  // namespace orvanta

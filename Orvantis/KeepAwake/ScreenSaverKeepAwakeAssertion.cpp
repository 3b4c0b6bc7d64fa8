#include "Orvantis/KeepAwake/ScreenSaverKeepAwakeAssertion.hpp"

namespace orvanta {

bool ScreenSaverKeepAwakeAssertion::Inhibition::heldLocked() {
    return cookie && connection && connection->grantingServiceIsPresent();
}

bool ScreenSaverKeepAwakeAssertion::Inhibition::releaseLocked() {
    if (!cookie) return true;
    if (connection && connection->uninhibit(*cookie) == platform::ScreenSaverConnection::Release::failed) {
        // Kept, so the next attempt gives back the same inhibition.
        return false;
    }
    cookie.reset();
    return true;
}

bool ScreenSaverKeepAwakeAssertion::Inhibition::isHeld() {
    std::lock_guard guard(mutex);
    return heldLocked();
}

ScreenSaverKeepAwakeAssertion::Inhibition::Answer ScreenSaverKeepAwakeAssertion::Inhibition::acquire() {
    std::lock_guard guard(mutex);
    if (heldLocked()) return {true, true};
    // A cookie the service still knows is given back before a new one is taken.
    if (cookie && !releaseLocked()) return {false, heldLocked()};
    if (!connection) connection = platform::ScreenSaverConnection::open(address);
    if (!connection) return {};
    auto granted = connection->inhibit(applicationName, reason);
    if (!granted) {
        // Opened again on the next attempt, so a restarted session bus is reached.
        connection.reset();
        return {};
    }
    cookie = *granted;
    const bool held = heldLocked();
    return {held, held};
}

ScreenSaverKeepAwakeAssertion::Inhibition::Answer ScreenSaverKeepAwakeAssertion::Inhibition::release() {
    std::lock_guard guard(mutex);
    const bool released = releaseLocked();
    return {released, !released && heldLocked()};
}

ScreenSaverKeepAwakeAssertion::ScreenSaverKeepAwakeAssertion(std::string busAddress)
    : inhibition_(std::make_shared<Inhibition>()) {
    inhibition_->address = std::move(busAddress);
}

ScreenSaverKeepAwakeAssertion::ScreenSaverKeepAwakeAssertion(base::MainLoop& loop, std::string busAddress)
    : ScreenSaverKeepAwakeAssertion(std::move(busAddress)) {
    loop_ = &loop;
    busThread_ = std::make_unique<base::ThreadPoolQueue>(1);
}

ScreenSaverKeepAwakeAssertion::~ScreenSaverKeepAwakeAssertion() {
    alive_.reset();
    // Calls still on the bus thread finish before it goes; an inhibition still held then ends
    // with the connection, which goes with the last owner of the inhibition.
    busThread_.reset();
}

bool ScreenSaverKeepAwakeAssertion::isHeld() {
    if (loop_) return held_;
    return inhibition_->isHeld();
}

bool ScreenSaverKeepAwakeAssertion::acquire() {
    const auto answer = inhibition_->acquire();
    held_ = answer.held;
    return answer.succeeded;
}

bool ScreenSaverKeepAwakeAssertion::release() {
    ++releases_;
    const auto answer = inhibition_->release();
    held_ = answer.held;
    return answer.succeeded;
}

void ScreenSaverKeepAwakeAssertion::acquireInBackground(std::function<void(bool)> completion) {
    if (!loop_) return completion(acquire());
    std::weak_ptr<bool> alive = alive_;
    busThread_->submit([this, alive, inhibition = inhibition_, loop = loop_, releases = releases_,
                        completion = std::move(completion)]() mutable {
        const auto answer = inhibition->acquire();
        loop->post([this, alive, answer, releases, completion = std::move(completion)] {
            if (alive.expired()) return;
            // A release asked for meanwhile ran after this on the bus thread and has the last word.
            if (releases != releases_) return completion(false);
            held_ = answer.held;
            completion(answer.succeeded);
        });
    });
}

void ScreenSaverKeepAwakeAssertion::releaseInBackground(std::function<void(bool)> completion) {
    if (!loop_) return completion(release());
    const auto releases = ++releases_;
    std::weak_ptr<bool> alive = alive_;
    busThread_->submit([this, alive, inhibition = inhibition_, loop = loop_, releases,
                        completion = std::move(completion)]() mutable {
        const auto answer = inhibition->release();
        loop->post([this, alive, answer, releases, completion = std::move(completion)] {
            if (alive.expired()) return;
            if (releases == releases_) held_ = answer.held;
            completion(answer.succeeded);
        });
    });
}

}  // namespace orvanta

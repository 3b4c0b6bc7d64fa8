#include "Orvantis/KeepAwake/LogindKeepAwakeAssertion.hpp"

#include <unistd.h>

namespace orvanta {

LogindKeepAwakeAssertion::~LogindKeepAwakeAssertion() {
    // The owner releases; a lock still open at destruction would otherwise outlive its owner.
    if (descriptor_ >= 0) ::close(descriptor_);
}

bool LogindKeepAwakeAssertion::acquire() {
    if (isHeld()) return true;
    if (!connection_) connection_ = platform::LogindConnection::open(busAddress_);
    if (!connection_) return false;
    auto lock = connection_->inhibit("idle", inhibitorName, "Keep-awake is on", "block");
    if (!lock) {
        connection_.reset();
        return false;
    }
    descriptor_ = *lock;
    return true;
}

bool LogindKeepAwakeAssertion::release() {
    if (descriptor_ < 0) return true;
    const int descriptor = descriptor_;
    descriptor_ = -1;
    // Closing gives the lock back; even an interrupted close releases the descriptor on Linux.
    ::close(descriptor);
    return true;
}

}  // namespace orvanta

/*
 * One mutex guards the flag and the stop action, so whichever of cancel and install runs second
 * sees what the first one stored.
 */
#include "Platform/BoundedProcess.hpp"

namespace platform {

void BoundedProcessCancellation::cancel() {
    std::function<void()> stop;
    {
        std::lock_guard guard(lock_);
        cancelled_ = true;
        stop = onCancel_;
    }
    // Runs on a copy after unlocking, so the action may call back into this token without
    // deadlocking.
    if (stop) stop();
}

bool BoundedProcessCancellation::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

bool BoundedProcessCancellation::install(std::function<void()> onCancel) {
    std::lock_guard guard(lock_);
    onCancel_ = std::move(onCancel);
    return cancelled_;
}

}  // namespace platform

#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <functional>

namespace platform {

// Bringing the one running copy of the application forward when it is launched again, or when
// the desktop asks for it.
class InstanceActivation {
public:
    virtual ~InstanceActivation() = default;

    // Serves this copy's activation: `activated` runs on `executor` each time it is asked to come
    // forward. False when that cannot be served here (no session bus, the name taken); nothing
    // else changes then.
    virtual bool serve(boost::asio::any_io_executor executor, std::function<void()> activated) = 0;
    // Asks the copy that serves it to come forward; true when that copy answered. Blocks for a
    // bounded time at most and never starts a copy of its own.
    virtual bool activateRunningCopy() = 0;
};

}  // namespace platform
